#pragma once
// The sample's volume pair (level 1): a sphere under the hero stand-in's node
// and a box on the step. The stand-in's node hangs in no scene, so the sample
// hook hangs the sphere's frame under the node's frame and the sphere takes
// its world position from its frame's world matrix. The collision service
// tells the hook of each frame's contact with 0x300; the hook logs each entry
// into the box (category "collision", debug) and counts the messages.

#include <cstdint>

class CKBase;
class CKContactReport;

class CKSampleContact {
 public:
  // Once per hook update: hangs the level's sphere under `heroNode` (when it
  // is not there yet) and closes a contact no message continued.
  void Update(CKBase* heroNode);
  // 0x300: the chain of the frame's reports for the hook.
  void OnContacts(const CKContactReport* reports);

  std::uint32_t GetMessages() const { return m_u32Messages; }
  std::uint32_t GetEntries() const { return m_u32Entries; }

 private:
  bool m_bTouching = false;        // a message came since the last update but one
  bool m_bTouchedNow = false;      // a message came since the last update
  std::uint32_t m_u32Messages = 0;
  std::uint32_t m_u32Entries = 0;
};
