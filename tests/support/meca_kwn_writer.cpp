/*
 * Builds mechanism records as byte strings, with the caller's ready-made group or hook bytes in
 * front; the component count is cut to 16 bits, so a list must stay within 65535 entries.
 */
#include "tests/support/meca_kwn_writer.h"

namespace kwn {

Bytes MecaGroupRecord(const Bytes& group, const std::vector<KwnObjectRef>& components) {
  KwnBytes out;
  out.Append(group).U16(static_cast<std::uint16_t>(components.size()));
  for (const KwnObjectRef ref : components) out.Ref(ref);
  return out.Take();
}

Bytes MecaComponentRecord(KwnObjectRef target) { return KwnBytes().Ref(target).Take(); }

Bytes LinkedMecaRecord(const Bytes& hook, KwnObjectRef linked) { return KwnBytes().Append(hook).Ref(linked).Take(); }

}  // namespace kwn
