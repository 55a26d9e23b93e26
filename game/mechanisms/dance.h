#pragma once
// CKHkZqDDR: a dance spot. While enabled and the hero team has two leaders it takes the hero the
// player is not controlling (the dancer), attaches him and shows a screen behind him that plays
// 50-frame clips of a video (clips 0 and 1 the miss clips of sides 1 and 0, 2 and up the dance
// clips). One of the HUD's rhythm panels (left for side 1, right for side 0) is bound to it,
// plays its intro and calls Begin: a music play list starts, and for each track with a chart the
// chart's arrows go to the panels one travel time before their beats. Presses of input blocks
// 50-53 (one per direction) in time build a combo, paid floor(n x sqrt(n)) coins when it closes;
// the screen shakes with the chart's shake and changes clip and colour on hits and misses.
//
// The panels read the arrow travel, the late tolerance and, per direction, the note data: the
// record's four spare references, each an input-icon effect data (the panel takes its icons by
// that data's node type and event key).
//
// The enabled flag is the separation byte of the two-player game: the separation manager writes
// it through the game manager's dance-mechanism pointer, which OnStart sets. Random picks are
// (RandomInt x n) >> 15. The mechanism owns its charts, colours and play-list array; every other
// reference is a level object. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/meca_hook.h"

class CKFxData;
class CKInputIconFxData;
class CKLocTextAccessor;
class CKMusicPlayList;
class CKQuakeCpntUpdater;
class CKSoundDictionaryID;
class CKVideo;
class CKZqDDRPanel;
class CKBlock;
class CKHkHero;
class CNode;
struct CKMatrix;

// One charted track: its steps' directions (0 to 3) and beat times in playing order.
struct CKDanceChart {
  CKBase* m_pMusic = nullptr;  // the track's music data (its stream object)
  CKBase* m_pSpare = nullptr;  // kept, not used
  CKQuakeCpntUpdater* m_pShake = nullptr;
  float m_fTravelTime = 0.0f;  // seconds an arrow travels; also the panels' beat period
  std::vector<std::uint8_t> m_Directions;
  std::vector<float> m_Times;
};

class CKHkZqDDR : public CKHkMeca {
  K_CLASS(CKHkZqDDR, CKHkMeca, kFamilyHook, 146)
 public:
  static_assert(kTypeId == 9346);
  static constexpr std::uint16_t kMsgLetGo = 0x940;
  static constexpr std::uint16_t kMsgEnable = 0x996;
  static constexpr std::uint16_t kMsgDisable = 0x997;
  static constexpr std::uint32_t kDirections = 4;
  static constexpr std::uint32_t kClipFrames = 50;
  static constexpr std::uint32_t kFirstDanceClip = 2;
  static constexpr std::uint32_t kFirstInputBlock = 50;
  static constexpr std::uint32_t kRatings = 5;
  static constexpr std::uint32_t kLeftPanelEntry = 11, kRightPanelEntry = 12;
  // Sounds of the bank: a hit, a miss, a combo closed by an arrow that scrolled past.
  static constexpr std::uint32_t kSoundHit = 0, kSoundMiss = 1, kSoundLate = 2;
  // Action states of the dancer's player that end a dance he controls again (the four moves).
  static constexpr std::uint32_t kFirstStopAction = 10, kStopActions = 4;
  static constexpr std::uint8_t kNoIndex = 0xFF;

  ~CKHkZqDDR() override;

  // Level record (mode 0; other modes only the hook's): screen node, play lists, colours, video,
  // clip count, screen scale, the two base positions, arrow travel, late tolerance, charts,
  // rating texts, four thresholds, the two clip intervals, sounds, four spare references. 0
  // (logged) when cut short or a count does not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the base matrix (identity).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    (void)request;
    (void)flag;
    return 1;
  }
  // The mechanism's clear, then the charts, colours and play lists freed, the base matrix back.
  void Clear() override;
  void OnStart() override;
  void OnRestart() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  // ---- called by the bound rhythm panel ----
  // The intro is over: the dance runs and the play list in use starts.
  virtual void Begin();
  // The panel's marker position every frame ((-1, -1) without one): the screen follows it.
  virtual void SetMarkerOffset(float x, float y);
  // The oldest arrow scrolled past: a miss, the combo closed, sound 2.
  virtual void AwardCombo();

  // What the panels read: direction `kind`'s note data, null beyond the four or for a spare
  // reference that is not an input-icon data.
  CKInputIconFxData* GetNoteData(std::uint32_t kind) const;

  // The separation manager's word: the heroes stand apart (set) or together (cleared).
  void SetEnabled(bool on) { m_u8Enabled = on ? 1 : 0; }
  bool IsEnabled() const { return m_u8Enabled != 0; }
  bool IsDancing() const { return m_u8Dancing != 0; }
  bool IsWaiting() const { return m_u8Waiting != 0; }
  CKHkHero* GetDancer() const { return m_pDancer; }

  // ---- the steps of the dance (public for the tests) ----
  void Prepare();
  void Stop();
  void StartPlayList(std::uint32_t index);
  std::int32_t FindChart() const;
  void StartChart(std::int32_t chart);
  void JudgePresses();
  void CloseCombo();
  void UpdateClip(float dt);
  void ReactToPress(bool miss);
  void PickColour();
  // The amount a combo of n hits pays: n x sqrt(n) truncated.
  static std::int32_t ComboAmount(std::uint32_t n);

  // Record.
  CNode* m_pScreen = nullptr;
  std::vector<CKMusicPlayList*> m_PlayLists;
  std::vector<CKDanceChart> m_Charts;
  std::vector<std::uint32_t> m_Colours;  // RGBA words, alpha the most significant byte
  CKVideo* m_pVideo = nullptr;
  std::uint8_t m_u8ClipCount = 0;
  CKVector3 m_vScreenScale{1.0f, 1.0f, 1.0f};
  CKVector3 m_vSide1Base{0.0f, 0.0f, 0.0f};
  CKVector3 m_vSide0Base{0.0f, 0.0f, 0.0f};
  float m_fArrowTravel = 0.0f;   // read by the panels
  float m_fLateTolerance = 0.0f;  // read by the panels, in travel times
  CKLocTextAccessor* m_pRatingTexts = nullptr;
  float m_afThresholds[4] = {};
  float m_fClipChangeInterval = 0.0f;
  float m_fMissClipInterval = 0.0f;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKBase* m_apSpare[kDirections] = {};

  // State.
  CKZqDDRPanel* m_apPanels[2] = {};  // left, right: taken with the dancer
  std::uint8_t m_u8PlayListIndex = 0;
  std::uint8_t m_u8ColourIndex = 0;
  std::uint8_t m_u8ClipIndex = 0;
  std::int16_t m_i16CurrentChart = -1;
  std::int32_t m_i32ArrowIndex = 0;
  float m_fMusicTime = 0.0f;
  std::uint8_t m_u8Dancing = 0;
  std::uint8_t m_u8Waiting = 0;
  std::uint8_t m_u8Enabled = 0;
  std::uint8_t m_u8Side = 0;
  CKMatrix* m_pBaseMatrix = nullptr;  // from the matrix pool, owned
  float m_afMarker[2] = {};
  float m_fClipTimer = 0.0f;
  float m_fMissTimer = 0.0f;
  std::uint32_t m_u32Combo = 0;
  CKHkHero* m_pDancer = nullptr;
  CKBlock* m_apBlocks[kDirections] = {};
  bool m_bRefusalLogged = false;  // the data cannot dance: said once

 protected:
  // The viewport's horizontal factor (display aspect over 4:3), 1 without a viewport.
  virtual float HorizontalFactor() const;
  // The music data of the play list's current entry (its level stream object), null without a
  // current entry; `playTime` gets the entry's play time, NaN while its sound does not play.
  virtual CKBase* HeardTrack(const CKMusicPlayList* list, float* playTime) const;
  // Sound `index` of the bank from its start.
  virtual void PlaySound(std::uint32_t index) const;

 private:
  CKZqDDRPanel* BoundPanel() const { return m_apPanels[m_u8Side == 1 ? 0 : 1]; }
  template <class F>
  void BothPanels(F&& f) const;
  std::uint32_t RandomBelow(std::uint32_t n) const;
  bool CanDance();
  void PlaceScreen(bool keepBase);
  void SeekClip();
  void ApplyColour(std::uint32_t colour);
  void SetCounters() const;
  void TrackChart();
  void UpdateMusicTime();
  void Shake(float dt);
  void EmitArrows();
  // False when the dance ends: the stop tests of a running dance.
  void StopTests();
  void KeepRule();
  void CinematicHiding();
  void FreeRecord();
};
