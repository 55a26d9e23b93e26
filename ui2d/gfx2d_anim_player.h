#pragma once
// The 2D animation player: plays one flash clip (a 2D scene, its animations
// nested through parent links, labels, buttons and actions made of
// messages). Time advances every running animation together; entering a
// frame posts its action; messages queue and are handled in order by the
// player's message handler.

#include <cstdint>
#include <vector>

#include "ui2d/gfx2d_anim_timeline.h"

struct Gfx2dObject;
struct GfxStream;

inline constexpr std::uint32_t kGfx2dChunkClip = 0x1B1;
inline constexpr std::int32_t kGfx2dButtonTransitions = 32;
inline constexpr std::int32_t kGfx2dDefaultQueueCapacity = 64;
inline constexpr float kGfx2dNoPointer = 4294967296.0f;

inline constexpr std::uint32_t kGfx2dPlayerProcessing = 0x2;
// The message bound below was reached once (it is logged only then).
inline constexpr std::uint32_t kGfx2dPlayerBoundLogged = 0x4;
// Messages one processing step handles at most. A real clip's step handles
// the few its frame actions and buttons post; messages that keep posting each
// other (a button event whose transition runs the same event) are cut here,
// the rest of the queue dropped, so a frame always ends.
inline constexpr std::int32_t kGfx2dMaxMessagesPerStep = 4096;
inline constexpr std::uint32_t kGfx2dAnimStopped = 0x1;
inline constexpr std::uint32_t kGfx2dAnimFrameEntered = 0x2;
inline constexpr std::uint32_t kGfx2dAnimWasVisible = 0x4;

enum Gfx2dAnimMessageKind : std::uint32_t {
  kGfx2dMsgNone = 0,
  kGfx2dMsgPlay = 1,
  kGfx2dMsgStop = 2,
  kGfx2dMsgNextFrame = 3,
  kGfx2dMsgPreviousFrame = 4,
  kGfx2dMsgGoToFrame = 5,
  kGfx2dMsgGoToLabel = 6,
  kGfx2dMsgApplication = 7,
  kGfx2dMsgRunAction = 8,
  kGfx2dMsgApplication2 = 9,
  kGfx2dMsgPointer = 10,
  kGfx2dMsgButtonState = 11,
  kGfx2dMsgSetTarget = 12,
  kGfx2dMsgButtonEvent = 13,
};

struct Gfx2dAnimMessage {
  std::uint32_t m_u32Kind;
  std::int32_t m_i32Target;  // -1: the current animation, else a label index
  std::int32_t m_i32Param1;
  std::int32_t m_i32Param2;
};

struct Gfx2dAnimFrame {
  std::int32_t m_ai32Values[2];
  std::vector<std::int32_t> m_Buttons;  // button indices
  std::int32_t m_i32Action;             // -1: none
};

struct Gfx2dAnimEntry {
  std::uint32_t m_u32Flags;
  Gfx2dAnimTimeline m_Timeline;
  Gfx2dAnimActors m_Actors;
  std::vector<Gfx2dAnimFrame> m_Frames;
  std::int32_t m_i32Parent;       // -1: none
  std::int32_t m_i32ParentChild;  // this animation's scene among the parent's scene's children
};

struct Gfx2dAnimLabel {
  std::uint32_t m_u32Kind;
  std::int32_t m_i32Name;  // offset into the string table, -1: none
  std::int32_t m_i32Value;
  std::uint32_t m_u32Zero;
};

struct Gfx2dAnimButton {
  std::int32_t m_i32Id;
  std::int32_t m_i32Child;
  std::uint32_t m_u32Mask;  // bit 0 active, bits 1-3 state children, bits 4 and up transitions with actions
  std::uint32_t m_u32State;  // bit 0 pointer over, bit 1 pressed
  std::int32_t m_ai32Actions[kGfx2dButtonTransitions];
};

struct Gfx2dAnimPlayer;
using Gfx2dAnimMessageHandler = Gfx2dAnimMessage* (*)(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message);

struct Gfx2dAnimMessageQueue {
  std::vector<Gfx2dAnimMessage> m_Buffer;
  std::int32_t m_i32Read;
  std::int32_t m_i32Pending;
  std::int32_t m_i32Capacity;
};

struct Gfx2dAnimPlayer {
  std::uint32_t m_u32Flags;
  std::vector<Gfx2dAnimEntry> m_Animations;
  std::vector<Gfx2dAnimLabel> m_Labels;
  std::vector<Gfx2dAnimButton> m_Buttons;
  std::vector<Gfx2dAnimMessage> m_Messages;
  std::vector<std::int32_t> m_ActionStarts;
  std::vector<char> m_Strings;
  Gfx2dAnimMessageQueue m_Queue;
  Gfx2dObject* m_pScene;
  Gfx2dAnimMessageHandler m_pfnHandler;
  float m_fPointerX;
  float m_fPointerY;
  std::int32_t m_i32ButtonState;
  float m_afPixelScales[3];  // 1 / raster height, 1 / raster width, view width / height
  std::int32_t m_i32Current;
  float m_afStage[4];
  std::int32_t m_aai32ButtonTable[16][4];
};

// The module's open state (players are plain records: nothing is pooled).
// Closing puts the queue capacity back to its default.
void Gfx2dAnimOpen();
void Gfx2dAnimClose();
bool Gfx2dAnimIsOpen();
void Gfx2dAnimSetQueueCapacity(std::int32_t capacity);
std::int32_t Gfx2dAnimGetQueueCapacity();

Gfx2dAnimPlayer* Gfx2dAnimPlayerCreate();
void Gfx2dAnimPlayerDestroy(Gfx2dAnimPlayer* player);
// A clip chunk body; a null player is created first (and destroyed on failure).
// An action whose run-action messages lead back to itself, directly or through
// other actions, fails the read: once posted it would post itself for ever.
Gfx2dAnimPlayer* Gfx2dAnimPlayerStreamRead(Gfx2dAnimPlayer* player, GfxStream* stream);
void Gfx2dAnimPlayerSetHandler(Gfx2dAnimPlayer* player, Gfx2dAnimMessageHandler handler);
Gfx2dAnimMessage* Gfx2dAnimPlayerDefaultHandler(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message);
// Null, with nothing posted, when the queue has less room than count.
Gfx2dAnimPlayer* Gfx2dAnimPlayerPost(Gfx2dAnimPlayer* player, const Gfx2dAnimMessage* messages, std::int32_t count,
                                     std::int32_t target);
Gfx2dAnimPlayer* Gfx2dAnimPlayerRunAction(Gfx2dAnimPlayer* player, std::int32_t action);
// Handles the queue until it empties; null when a handler fails (the rest
// stays queued) or when kGfx2dMaxMessagesPerStep is reached (the rest dropped).
Gfx2dAnimPlayer* Gfx2dAnimPlayerProcessMessages(Gfx2dAnimPlayer* player);
Gfx2dAnimPlayer* Gfx2dAnimPlayerAddTime(Gfx2dAnimPlayer* player, float dt);
Gfx2dAnimPlayer* Gfx2dAnimPlayerUpdateActors(Gfx2dAnimPlayer* player);
void Gfx2dAnimPlayerRender(Gfx2dAnimPlayer* player);

using Gfx2dAnimFunction = Gfx2dAnimPlayer* (*)(Gfx2dAnimPlayer* player, Gfx2dAnimTimeline* timeline,
                                               Gfx2dAnimActors* actors, void* data);
Gfx2dAnimPlayer* Gfx2dAnimPlayerForEachAnimation(Gfx2dAnimPlayer* player, Gfx2dAnimFunction function, void* data);
Gfx2dAnimPlayer* Gfx2dAnimPlayerForEachVisibleAnimation(Gfx2dAnimPlayer* player, Gfx2dAnimFunction function,
                                                        void* data);

Gfx2dObject* Gfx2dAnimPlayerGetScene(const Gfx2dAnimPlayer* player);
const float* Gfx2dAnimPlayerGetStage(const Gfx2dAnimPlayer* player);
Gfx2dAnimTimeline* Gfx2dAnimPlayerGetTimeline(Gfx2dAnimPlayer* player, std::int32_t index);
Gfx2dObject* Gfx2dAnimPlayerGetAnimationScene(const Gfx2dAnimPlayer* player, std::int32_t index);
const Gfx2dAnimLabel* Gfx2dAnimPlayerGetLabel(const Gfx2dAnimPlayer* player, std::int32_t index);
const Gfx2dAnimLabel* Gfx2dAnimPlayerFindLabel(const Gfx2dAnimPlayer* player, std::uint32_t kind, const char* name,
                                               std::int32_t* indexOut);
