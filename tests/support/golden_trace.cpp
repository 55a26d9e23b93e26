/*
 * Compares a text trace with a stored one, line by line and field by field, or writes the trace to
 * the golden path in update mode. Both texts go through Lines and then Fields, so empty lines and
 * the amount of white space between fields do not count, and SameField decides each pair. The
 * first differing line ends the comparison; a difference in line count is reported only when all
 * the shared lines agree.
 */
#include "tests/support/golden_trace.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace playcore_test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// A decimal number with a point or an exponent compares within the tolerance; anything else exactly.
bool IsDecimal(const std::string& value, double* out) {
  // Hex words are ruled out first, because 0x0000000E contains an E and would otherwise look like
  // a decimal. An integer such as 12 has none of the three characters and is left to the exact
  // comparison.
  if (value.rfind("0x", 0) == 0 || value.find_first_of(".eE") == std::string::npos) return false;
  char* end = nullptr;
  *out = std::strtod(value.c_str(), &end);
  // The whole value must be used up, so a word such as idle, which contains an e, is not taken for
  // a number.
  return end != value.c_str() && *end == '\0';
}

bool SameField(const std::string& a, const std::string& b, double tolerance) {
  const std::size_t ea = a.find('='), eb = b.find('=');
  if (ea == std::string::npos || eb == std::string::npos) return a == b;
  if (a.compare(0, ea, b, 0, eb) != 0) return false;
  const std::string va = a.substr(ea + 1), vb = b.substr(eb + 1);
  double da = 0.0, db = 0.0;
  // Both sides must be decimals: 1.25 against 1.25005 passes at 1e-4, but 1 against 1.0 falls
  // through to the text comparison and differs.
  if (IsDecimal(va, &da) && IsDecimal(vb, &db)) return std::fabs(da - db) <= tolerance;
  return va == vb;
}

}  // namespace

::testing::AssertionResult MatchesGoldenTrace(const char* name, const std::string& trace, double tolerance) {
  const std::string path = std::string(PLAYCORE_GOLDEN_DIR) + "/" + name + ".trace";
  const char* update = std::getenv("PLAYCORE_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream out(path, std::ios::binary);
    out << trace;
    return out ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << path << " (PLAYCORE_UPDATE_GOLDEN=1 writes it)";
  std::stringstream golden;
  golden << in.rdbuf();
  const std::vector<std::string> want = Lines(golden.str()), got = Lines(trace);
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    const std::vector<std::string> a = Fields(want[i]), b = Fields(got[i]);
    bool same = a.size() == b.size();
    for (std::size_t f = 0; same && f < a.size(); ++f) same = SameField(a[f], b[f], tolerance);
    if (!same)
      return ::testing::AssertionFailure() << name << ".trace line " << i + 1 << ":\n  golden: " << want[i]
                                           << "\n  actual: " << got[i];
  }
  if (want.size() != got.size())
    return ::testing::AssertionFailure() << name << ".trace has " << want.size() << " lines, the run " << got.size();
  return ::testing::AssertionSuccess();
}

}  // namespace playcore_test
