#pragma once
// CKSampleProfile: the sample keeps its player's profile on the save device.
// With PLAYCORE_SAMPLE_PROFILE set (to anything but "0"), the first play start
// of a run reads the profile saved before, and every play stop saves it again.
// The file is the save device's, under the documents folder
// ($XDG_DOCUMENTS_DIR, else ~/Documents): "<publisher>/<title>/<project>.sav".
//
// The file holds the saving manager's profile section (mode 5) with save slot
// 0 selected: the game manager, the five slot records and their game states.
// Reading it back (the loader's save-stream reader) makes slot 0 the current
// player and restores its game state. A file larger than the profile section,
// cut short or otherwise damaged is a logged failure of that load: the slot
// records and their states are cleared again and play goes on with the
// player as the new game left it.

class CKZqGameManager;

class CKSampleProfile {
 public:
  // The save slot the sample uses.
  static constexpr int kSlot = 0;

  static bool IsEnabled();
  // Writes the profile to the save device; false (logged) when it cannot.
  static bool Save(CKZqGameManager* game);
  // Reads the profile from the save device; false when there is none (logged
  // at info) or it is damaged (logged at warn).
  static bool Load(CKZqGameManager* game);

  // A new run: the next play start reads the profile again.
  void Reset() { m_bRead = false; }
  // The first play start of a run reads the profile.
  void OnStart(CKZqGameManager* game);
  // Every play stop saves it.
  void OnStop(CKZqGameManager* game);

 private:
  bool m_bRead = false;
};
