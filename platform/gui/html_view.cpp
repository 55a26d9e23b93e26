// The HTML view: litehtml lays out and draws the page through our container (pango text,
// cairo drawing, pictures through the BMP decoder and cairo's PNG reader) into a drawing
// area inside a scrolled window. Our loader reads every page, style sheet and picture
// itself, through one policy: a file inside the root folder, with a kind's extensions.
#include "platform/gui/html_view.h"

#include <gtk/gtk.h>
#include <gumbo.h>
#include <litehtml/litehtml.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/bmp.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/window_tag.h"
#include "platform/os/log.h"
#include "platform/os/text.h"

namespace gui {

namespace {

// Our own default style: litehtml brings none.
constexpr const char* kMasterStyle = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside { display: block; }
head, script, style, title, link, meta, template, iframe, frame, object, embed, noscript { display: none; }
body { margin: 8px; color: black; background-color: white; }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: .75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: .83em 0; font-weight: bold; }
h4 { margin: 1.12em 0; font-weight: bold; }
h5 { font-size: .83em; margin: 1.5em 0; font-weight: bold; }
h6 { font-size: .75em; margin: 1.67em 0; font-weight: bold; }
p, blockquote, ul, ol, dl, pre { margin: 1em 0; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul { list-style-type: circle; }
li { display: list-item; }
dd { margin-left: 40px; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
pre, code, tt, kbd, samp { font-family: monospace; }
pre { white-space: pre; }
small { font-size: .83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: .83em; }
sup { vertical-align: super; font-size: .83em; }
center { text-align: center; }
hr { border: 1px inset gray; margin: .5em auto; }
a:link, a:visited { color: #0000EE; text-decoration: underline; cursor: pointer; }
img { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
caption { display: table-caption; text-align: center; }
br { display: block; }
)css";

constexpr const char* kDefaultFamily = "DejaVu Sans";
constexpr int kDefaultFontSize = 16;
// Serves both the pango context and pt_to_px, so text measured by pango and lengths converted from
// points agree on one scale.
constexpr double kDotsPerInch = 96.0;
constexpr int kMaxImports = 64;  // style sheets read for one document
// A page's pictures are at most this wide and high, checked in their header
// before the file is read whole; the file at most holds their pixels (four
// bytes each) and room for headers, a palette and a PNG's chunks.
constexpr std::uint32_t kMaxPagePictureSide = 4096;
// Added on top of four bytes a pixel in PictureFileLimit, so that even a tiny picture has room for
// its headers: a 10 by 10 one may fill 400 + 65536 = 65936 bytes.
constexpr std::uint64_t kPictureSlackBytes = 1 << 16;
// A page's parsed tree nests at most this deep (layout walks it recursively).
constexpr int kMaxPageDepth = 256;
// The parser's work grows with the depth it keeps open, so a page whose tags
// alone already nest far deeper is refused before it is parsed.
constexpr int kMaxScreenedDepth = 2 * kMaxPageDepth;
// Lengths drawn are clamped to this many pixels either way: a page may ask for
// any length an int holds, and sums of them would overflow.
constexpr double kMaxLength = 1 << 20;

// The result is a double, so sums such as x + width - right are formed without int overflow,
// whatever the page asked for.
double Length(int value) { return std::clamp(static_cast<double>(value), -kMaxLength, kMaxLength); }

// Elements that never hold content and get no end tag. ScreenedDepth must not push them, or a run
// of br tags would count as ever deeper nesting. The name must be in lower case, as ReadTag leaves
// it.
bool IsVoidElement(const std::string& name) {
  static const std::set<std::string> kVoid{"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                           "input", "link", "meta", "param", "source", "track", "wbr"};
  return kVoid.count(name) != 0;
}

// The cast matters here as in the other character tests: the functions of cctype are undefined for
// a negative char, which any byte of a UTF-8 sequence may be.
bool IsTagNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements an end tag or a new sibling closes without their own end tag.
bool ClosesImplicitly(const std::string& name) {
  static const std::set<std::string> kImplied{"p",  "li", "dd", "dt", "option", "optgroup", "rb", "rp", "rt",
                                              "rtc", "td", "th", "tr", "tbody",  "thead",    "tfoot", "caption",
                                              "colgroup"};
  return kImplied.count(name) != 0;
}

// One tag from `at` (its '<'): its name (lower case), whether it is an end
// tag, and the index after its '>', quoted attribute values skipped whole.
// False when the page ends inside the tag.
struct Tag {
  std::string name;
  bool closing = false;
  bool selfClosing = false;
  // Set only when ReadTag returns true.
  std::size_t end = 0;
};
// The caller has already seen a letter or a slash and a letter after the '<'. ScreenedDepth passes
// the same Tag for every tag it reads, so the name and both flags are written anew here.
bool ReadTag(const std::string& html, std::size_t at, Tag* tag) {
  std::size_t i = at + 1;
  tag->closing = html[i] == '/';
  if (tag->closing) ++i;
  const std::size_t nameStart = i;
  while (i < html.size() && !IsTagSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  tag->name = html.substr(nameStart, i - nameStart);
  std::transform(tag->name.begin(), tag->name.end(), tag->name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  tag->selfClosing = false;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') {
      tag->end = i + 1;
      return true;
    }
    // Remembers only the last character before the '>', so a slash counts when it stands directly
    // there. A slash inside an unquoted value is forgotten at the next character, and one inside
    // quotes is never looked at.
    tag->selfClosing = c == '/';
    if (c == '"' || c == '\'') {  // a value: the parser reads it whole, '>' included
      const std::size_t quote = html.find(c, i + 1);
      // Without its closing quote the value swallows the rest of the page, so no tag ends here and
      // ScreenedDepth stops scanning.
      if (quote == std::string::npos) return false;
      i = quote + 1;
      continue;
    }
    ++i;
  }
  return false;
}

// Where a comment opened at `at` ends (after its '>'), as the parser reads it:
// "<!-->" and "<!--->" end at once, else the first "-->" or "--!>" ends it.
std::size_t CommentEnd(const std::string& html, std::size_t at) {
  // Just past the four characters that open the comment. The caller has matched all four, so this
  // is at most the page's size, which the compare calls below need: they throw for a start beyond
  // the end.
  const std::size_t body = at + 4;
  if (html.compare(body, 1, ">") == 0) return body + 1;
  if (html.compare(body, 2, "->") == 0) return body + 2;
  std::size_t end = html.find("--", body);
  while (end != std::string::npos) {
    std::size_t after = end + 2;
    while (after < html.size() && html[after] == '-') ++after;  // "--->" ends too
    if (after < html.size() && html[after] == '>') return after + 1;
    if (html.compare(after, 2, "!>") == 0) return after + 2;
    // Goes on after the whole run of dashes, which cannot end the comment any more, so the search
    // only moves forward.
    end = html.find("--", after);
  }
  // A comment that is never closed takes the rest of the page; the caller's next search then finds
  // nothing and ends.
  return html.size();
}

// How deep the page's elements nest by its tags, in one pass, the way the
// parser opens and closes them: comments and quoted values are skipped as the
// parser skips them; an end tag closes only the innermost element when it
// names it (or names the element right above elements that close implicitly),
// so stray end tags close nothing; "/>" closes nothing but in SVG and MathML;
// the text of script, style and the like is skipped. Stops past `limit`.
// This is a screen that keeps absurdly deep pages away from the parser;
// ParsedDepth below is the measure that counts.
int ScreenedDepth(const std::string& html, int limit) {
  // (noscript is not among them: without scripting its content is markup.)
  static const std::set<std::string> kRawText{"script", "style",   "title",   "textarea",
                                              "xmp",    "iframe",  "noembed", "noframes"};
  // Names of the elements open at this point, outermost first; its size is the current depth.
  std::vector<std::string> open;
  int foreign = 0;  // open svg and math elements
  int deepest = 0;
  std::size_t at = 0;
  Tag tag;
  // Each tag adds at most one level, so a page that is too deep stops the loop at limit + 1. The
  // result then says only that the limit was passed, not how deep the page really is.
  while ((at = html.find('<', at)) != std::string::npos && deepest <= limit) {
    // Has to come before the test for a plain '!' below, which ends at the first '>': a comment
    // may hold that character in its text, and the tags behind it would then be counted as markup.
    if (html.compare(at, 4, "<!--") == 0) {
      at = CommentEnd(html, at);
      continue;
    }
    const char next = at + 1 < html.size() ? html[at + 1] : '\0';
    if (next == '!' || next == '?' || (next == '/' && !IsTagNameStart(at + 2 < html.size() ? html[at + 2] : '\0'))) {
      const std::size_t close = html.find('>', at);  // a doctype or a bogus comment
      if (close == std::string::npos) break;
      at = close + 1;
      continue;
    }
    if (!IsTagNameStart(next) && next != '/') {  // a lone '<' in text
      ++at;
      continue;
    }
    if (!ReadTag(html, at, &tag)) break;
    at = tag.end;
    if (tag.closing) {
      // Walks outwards over elements that close implicitly. With ul, li, p open, an end tag for ul
      // passes p and li and closes all three. With div, span open, an end tag for div stops at
      // span, which does not close implicitly, and closes nothing.
      std::size_t match = open.size();
      while (match > 0 && open[match - 1] != tag.name && ClosesImplicitly(open[match - 1])) --match;
      if (match > 0 && open[match - 1] == tag.name) {
        // Keeps the count of open svg and math elements in step with the stack before the entries
        // are dropped; the tests below choose HTML or foreign rules by it.
        for (std::size_t i = match - 1; i < open.size(); ++i)
          if (open[i] == "svg" || open[i] == "math") --foreign;
        open.resize(match - 1);
      }
      continue;
    }
    // In HTML the parser turns an image tag into img, which is void. Inside SVG, image is an
    // element of its own and may hold others, so there it is pushed like the rest.
    if (foreign == 0 && (IsVoidElement(tag.name) || tag.name == "image")) continue;
    // In foreign content a slash before the '>' really closes the element. In HTML it is ignored,
    // so a div written that way stays open and is pushed below.
    if (foreign > 0 && tag.selfClosing) continue;
    // A list of li tags without end tags stays at one level, as each new li replaces the one
    // before it. Only the innermost element is looked at, so an li with an open p inside it is not
    // closed here and the count errs towards deeper.
    if (!open.empty() && open.back() == tag.name && ClosesImplicitly(tag.name)) open.pop_back();  // a sibling
    open.push_back(tag.name);
    if (tag.name == "svg" || tag.name == "math") ++foreign;
    deepest = std::max(deepest, static_cast<int>(open.size()));
    if (foreign == 0 && tag.name == "plaintext") break;  // the rest is text
    // Only outside SVG and MathML: there the same names, title and style for instance, are
    // ordinary elements whose content is markup.
    if (foreign == 0 && kRawText.count(tag.name) != 0) {
      // Its text runs to its own end tag.
      std::size_t end = at;
      for (;;) {
        end = html.find("</", end);
        if (end == std::string::npos) return deepest;
        // The size is checked first, so the comparison never reads past the page's end. The stored
        // name is in lower case already, and only the page's side is folded.
        if (html.size() >= end + 2 + tag.name.size() &&
            std::equal(tag.name.begin(), tag.name.end(), html.begin() + static_cast<std::ptrdiff_t>(end) + 2,
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
          break;
        end += 2;
      }
      // Stands on the end tag itself, not after it, so that the next round reads it as any other
      // tag and takes the element off the stack.
      at = end;
    }
  }
  return deepest;
}

// How deep the page's parsed tree nests (the document at 0, text and comments
// a level below their element): the tree layout walks, whatever lay between
// the tags. Walked without recursion; stops past `limit`.
int ParsedDepth(const std::string& html, int limit) {
  // Takes a parse of its own, made for measuring and thrown away. For a page that is just a p with
  // text, the document is 0, html 1, body 2, p 3 and the text 4.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return 0;
  int deepest = 0;
  // Nodes still to visit, each with its depth. Their order does not matter for a maximum, so the
  // last one in is taken first.
  std::vector<std::pair<const GumboNode*, int>> pending{{output->document, 0}};
  while (!pending.empty() && deepest <= limit) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT)
      children = &node->v.document.children;
    else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
      children = &node->v.element.children;
    // Text, white space and comments have no child list, but their own depth was counted above.
    if (!children) continue;
    for (unsigned i = 0; i < children->length; ++i)
      pending.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
  }
  // Reached also when the loop gave up at the limit, so the tree is released in either case.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return deepest;
}

// Why a page cannot be shown, or "" when it can.
std::string PageRefusal(const std::string& html) {
  // The cheap checks come first: the size bounds the work of the scan, and the scan keeps the
  // parser from pages with absurd nesting. ParsedDepth must stay last, since it parses the page in
  // full.
  if (html.size() > kMaxPageBytes) return "it is larger than " + std::to_string(kMaxPageBytes) + " bytes";
  if (ScreenedDepth(html, kMaxScreenedDepth) > kMaxScreenedDepth)
    return "its tags nest more than " + std::to_string(kMaxScreenedDepth) + " deep";
  if (ParsedDepth(html, kMaxPageDepth) > kMaxPageDepth)
    return "its elements nest more than " + std::to_string(kMaxPageDepth) + " deep";
  return {};
}

// The width and height a PNG or BMP header gives; false when the bytes hold no
// header of either.
bool PictureHeaderSize(const unsigned char* bytes, std::size_t size, std::uint32_t* width, std::uint32_t* height) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores its numbers with the highest byte first.
  auto big = [bytes](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  // BMP stores the lowest byte first, so the bytes are taken from the last to the first: 10 02 in
  // hex gives 0210, which is 528.
  auto little = [bytes](std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
  };
  // 24 bytes are the signature (8), the chunk's length (4) and name (4), then width and height (4
  // each).
  if (size >= 24 && std::memcmp(bytes, kPng, 8) == 0 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
    *width = big(16);
    *height = big(20);
    return true;
  }
  // The height in the longer header ends at byte 25, so 26 bytes cover the furthest read below.
  if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  if (little(14, 4) == 12) {  // the old core header: 16-bit sizes
    *width = little(18, 2);
    *height = little(20, 2);
    return true;
  }
  // Both are signed in this header, and a negative height means that the rows run from the top
  // down. The size is its magnitude: -600 gives 600. Subtracting from an unsigned zero also holds
  // for the lowest int, which has no positive counterpart, and gives 2147483648, far above the
  // side limit.
  const std::int32_t w = static_cast<std::int32_t>(little(18, 4)), h = static_cast<std::int32_t>(little(22, 4));
  *width = w < 0 ? 0u - static_cast<std::uint32_t>(w) : static_cast<std::uint32_t>(w);
  *height = h < 0 ? 0u - static_cast<std::uint32_t>(h) : static_cast<std::uint32_t>(h);
  return true;
}

// What a target is about to be used as. It selects the extensions in HasKindExtension, and Allowed
// accepts about:blank only for a Page.
enum class Kind { Page, Picture, StyleSheet };

// For text handed to the program's events: what cannot be converted arrives as a question mark
// instead of stopping the event.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  if (!os::Utf8ToUtf16(utf8, &out)) out = u"?";
  return out;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Fails as a whole on a '%' without two hex digits after it, and leaves out half filled then, so
// callers must not use it after false.
bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // In "a%2" the '%' is at 1 and 1 + 2 reaches the size 3, so it fails before the missing digit
    // is read; in "%20" it is at 0 and both digits are there.
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
      return false;
    const int value = std::stoi(in.substr(i + 1, 2), nullptr, 16);
    // A zero byte would end the path early in calls that take a C string, such as fopen, and the
    // file opened would not be the one that was checked.
    if (value == 0) return false;
    *out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// Encodes what Resolve would read differently: '%' starts an escape, '#' and '?' cut the path, and
// white space at the end is trimmed. So the URL of a target resolves back to the same path: "/a
// b#1.html" becomes "/a%20b%231.html". Other bytes, UTF-8 included, pass unchanged.
std::string PercentEncodePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '%' || c == ' ' || c == '#' || c == '?' || c < 0x20) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "." and ".." taken out, repeated slashes joined; ".." at the top stays at the top.
std::string NormalisePath(const std::string& path) {
  // Works on the text alone and never asks the file system; symbolic links are followed later, in
  // Allowed. "/a/../../b//c/./d" gives "/b/c/d": the first ".." removes a, the second finds
  // nothing left to remove.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The root is its own folder: "/a/b.html" gives "/a", and both "/b.html" and a name without a
// slash give "/".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A navigation or resource target: "about:blank" or a normalised absolute file path.
struct Target {
  // When set, path is empty and must not be read as a file.
  bool blank = false;
  std::string path;
  std::string Url() const { return blank ? "about:blank" : "file://" + PercentEncodePath(path); }
};

// Resolves a target against the URL of the page (or sheet) that names it. Program-given
// absolute paths are taken as they stand; names from pages are URL references.
std::optional<Target> Resolve(std::string text, const std::string& baseUrl, bool fromPage) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Taken before any URL rule, so a '%', '#' or '?' in a file name given by the program stays part
  // of the name.
  if (!fromPage && !text.empty() && text[0] == '/') return Target{false, NormalisePath(text)};

  // Looks for a scheme: a letter, then letters, digits, '+', '-' or '.', up to a colon. The first
  // other character ends the search, so in "img/a:b.png" the slash comes first and the name stays
  // relative.
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') {
      colon = i;
      break;
    }
    if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')))) break;
  }
  std::string rest = text;
  if (colon != std::string::npos && colon > 0) {
    const std::string scheme = Lower(text.substr(0, colon));
    if (scheme == "about") {
      if (Lower(text) == "about:blank") return Target{true, {}};
      return std::nullopt;
    }
    // Every scheme but file and about ends here without a target, so nothing that would need the
    // network or a script gets as far as the loader.
    if (scheme != "file") return std::nullopt;
    rest = text.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) {
      const std::size_t slash = rest.find('/', 2);
      // The host is what lies between the two slashes and the next one. An empty host and
      // localhost both mean this machine; any other name is refused.
      const std::string host = Lower(rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2));
      if (!host.empty() && host != "localhost") return std::nullopt;
      rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    // A file URL must carry an absolute path; "file:a.html" is refused instead of being taken as
    // relative.
    if (rest.empty() || rest[0] != '/') return std::nullopt;
  }
  // npos is the largest value, so the minimum is the first of the two marks, or the whole text
  // when neither occurs. Cutting before decoding keeps an encoded "%23" as a '#' within the file
  // name.
  rest = rest.substr(0, std::min(rest.find('#'), rest.find('?')));
  std::string decoded;
  if (!PercentDecode(rest, &decoded)) return std::nullopt;
  // A reference with two leading slashes also ends here: the slashes are joined and what looks
  // like a host becomes the first folder of a local path.
  if (!decoded.empty() && decoded[0] == '/') return Target{false, NormalisePath(decoded)};
  // Relative: against the naming page's folder (the page itself for an empty reference).
  std::optional<Target> base;
  // The nested call cannot go deeper: a file URL yields an absolute path or nothing before this
  // point. A page without a file, about:blank, gives no base, so relative names in it do not
  // resolve.
  if (baseUrl.compare(0, 7, "file://") == 0) base = Resolve(baseUrl, {}, true);
  if (!base || base->blank) return std::nullopt;
  // An empty name or a bare fragment such as "#top" means the page itself.
  if (decoded.empty()) return base;
  // With the page "/site/pages/a.html", the name "../img/x.png" is joined to
  // "/site/pages/../img/x.png" and normalised to "/site/img/x.png". It may climb out of the root
  // this way, which is for Allowed to judge.
  return Target{false, NormalisePath(FolderOf(base->path) + "/" + decoded)};
}

// An @import's name as litehtml hands it over: url(...) and quotes taken off.
std::string ImportName(std::string name) {
  auto trim = [](std::string& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  };
  trim(name);
  // Five characters are the least that hold the opening and the closing bracket, so the length
  // passed to substr cannot go below zero. The name inside is trimmed again, as blanks may stand
  // between bracket and quote.
  if (name.size() >= 5 && Lower(name.substr(0, 4)) == "url(" && name.back() == ')') {
    name = name.substr(4, name.size() - 5);
    trim(name);
  }
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  return name;
}

bool HasKindExtension(const std::string& path, Kind kind) {
  const std::size_t dot = path.rfind('.');
  // A dot in a folder's name does not count: in "/a.html/x" a slash follows the last dot, so the
  // file has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  const std::string ext = Lower(path.substr(dot));
  switch (kind) {
    case Kind::Page: return ext == ".html" || ext == ".htm";
    case Kind::Picture: return ext == ".bmp" || ext == ".png";
    case Kind::StyleSheet: return ext == ".css";
  }
  return false;
}

// The character after the root must be a slash, or "/site2/a.html" would pass for a file in
// "/site". The root folder itself is not within, and an empty root, as before the first SetRoot,
// admits nothing.
bool Within(const std::string& path, const std::string& root) {
  return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

// A regular file of at most `limit` bytes; false (logged) otherwise.
bool ReadBounded(const std::string& path, std::size_t limit, std::string* out) {
  std::error_code error;
  // Keeps folders, devices and pipes out; opening or reading a pipe could block the user
  // interface.
  if (!std::filesystem::is_regular_file(path, error)) {
    PC_LOG(Info, "gui", "html view: %s is no readable file", path.c_str());
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    PC_LOG(Info, "gui", "html view: %s cannot be opened", path.c_str());
    return false;
  }
  out->clear();
  char chunk[65536];
  std::size_t got = 0;
  bool tooLarge = false;
  // The limit is applied to the bytes that really arrive and not to a size asked for beforehand,
  // so it holds for a file that grows while it is read.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before appending, so out never holds more than the limit.
    if (out->size() + got > limit) {
      tooLarge = true;
      break;
    }
    out->append(chunk, got);
  }
  // Has to be asked before fclose, after which the stream may no longer be used.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (tooLarge || readError) {
    PC_LOG(Error, "gui", "html view: %s not read: %s", path.c_str(), tooLarge ? "too large" : "read error");
    out->clear();
    return false;
  }
  return true;
}

// Read position within the bytes of a picture, handed through cairo to ReadPngChunk. It does not
// own the bytes, which must stay in place until cairo has returned.
struct PngReader {
  const std::string* bytes;
  std::size_t at;
};

cairo_status_t ReadPngChunk(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Since at never passes the size, the subtraction cannot wrap, while at + length might. A
  // request that cannot be met in full is an error, so cairo sees a truncated file as an invalid
  // one.
  if (reader->bytes->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Each byte goes through unsigned char first, or one above 0x7F would be sign-extended and spoil
// the higher bits. The caller makes sure that four bytes lie at the position.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// A picture file as a cairo surface; null (logged) when it is not a valid BMP or PNG.
// The most bytes a page's picture file may hold, from its header's size,
// before it is read whole; false (logged) for no header, a picture wider or
// higher than kMaxPagePictureSide, or a file larger than its header allows.
bool PictureFileLimit(const std::string& path, std::uint64_t* limit) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error || !std::filesystem::is_regular_file(path, error)) {
    PC_LOG(Info, "gui", "html view: %s is no readable file", path.c_str());
    return false;
  }
  // Both header forms end within the first 26 bytes. A file that cannot be opened leaves got at
  // zero, and the header check then refuses it.
  unsigned char header[32] = {};
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
  }
  std::uint32_t width = 0, height = 0;
  if (!PictureHeaderSize(header, got, &width, &height)) {
    PC_LOG(Error, "gui", "html view: picture %s has no PNG or BMP header", path.c_str());
    return false;
  }
  if (width == 0 || height == 0 || width > kMaxPagePictureSide || height > kMaxPagePictureSide) {
    PC_LOG(Error, "gui", "html view: picture %s is %ux%u (at most %ux%u)", path.c_str(), width, height,
           kMaxPagePictureSide, kMaxPagePictureSide);
    return false;
  }
  *limit = std::uint64_t{width} * height * 4 + kPictureSlackBytes;
  // A 100 by 50 picture may hold 100 * 50 * 4 + 65536 = 85536 bytes, one of the largest size
  // 67174400. The caller passes the same limit to ReadBounded, which applies it again to the bytes
  // read.
  if (size > *limit) {
    PC_LOG(Error, "gui", "html view: picture %s holds %llu bytes, more than a %ux%u picture needs", path.c_str(),
           static_cast<unsigned long long>(size), width, height);
    return false;
  }
  return true;
}

// The signature and not the file's extension decides the decoder, so a PNG named .bmp still loads.
// The surface returned belongs to the caller; Picture keeps it in m_pictures.
cairo_surface_t* DecodePicture(const std::string& bytes, const std::string& what) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
    // The header chunk comes first; its size is checked before cairo takes memory.
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) {
      PC_LOG(Error, "gui", "html view: picture %s has no PNG header", what.c_str());
      return nullptr;
    }
    // The 33 bytes required above are the signature (8) and the whole header chunk: length, name,
    // 13 bytes of data and checksum. Both reads therefore lie inside the bytes. The sides are
    // checked again because these bytes were read after PictureFileLimit looked at the file.
    const std::uint32_t width = BigEndian32(bytes, 16), height = BigEndian32(bytes, 20);
    if (width == 0 || height == 0 || width > kMaxPagePictureSide || height > kMaxPagePictureSide) {
      PC_LOG(Error, "gui", "html view: picture %s is %ux%u", what.c_str(), width, height);
      return nullptr;
    }
    PngReader reader{&bytes, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader);
    // On failure cairo returns a surface in an error state, not null, so its status has to be
    // asked; that surface is released like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      PC_LOG(Error, "gui", "html view: picture %s is no valid PNG", what.c_str());
      cairo_surface_destroy(surface);
      return nullptr;
    }
    return surface;
  }
  DecodedBmp picture;
  std::string reason;
  if (!DecodeBmp(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &picture, &reason)) {
    PC_LOG(Error, "gui", "html view: picture %s not loaded: %s", what.c_str(), reason.c_str());
    return nullptr;
  }
  // RGB24 takes four bytes a pixel and ignores the fourth, so a BMP is drawn opaque.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo requires the flush before its pixels are written directly and mark_dirty afterwards;
  // otherwise it may go on with what it knew of the surface before.
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Copied row by row because cairo picks the distance between its rows, while the decoded picture
  // packs them without gaps.
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(rows + static_cast<std::size_t>(y) * stride,
                picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                static_cast<std::size_t>(picture.width) * 4);
  cairo_surface_mark_dirty(surface);
  return surface;
}

void SetColour(cairo_t* cr, const litehtml::web_color& colour) {
  cairo_set_source_rgba(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0);
}

// What litehtml holds as an opaque font handle: made in create_font, released in delete_font. The
// ascent and descent are whole pixels, the same values that litehtml was given for its line
// heights, so draw_text places the baseline where layout expects it.
struct Font {
  PangoFontDescription* description = nullptr;
  unsigned decoration = 0;
  int ascent = 0, descent = 0;
};

// Made at first use and shared by every document, so the default style is parsed once. It is never
// deleted and thus outlives any document that refers to it.
litehtml::context& SharedContext() {
  static litehtml::context* context = [] {
    auto* made = new litehtml::context;
    made->load_master_stylesheet(kMasterStyle);
    return made;
  }();
  return *context;
}

}  // namespace

// The document container and the loader: the document, its pictures and the policy's root.
class PageLoader : public litehtml::document_container {
 public:
  // Tells the view what the page asks of the window; the offscreen loader has none.
  struct Host {
    // Comes from within litehtml's mouse handling, so an implementation must not load another page
    // before this call has returned.
    virtual void LinkClicked(const std::string& url) = 0;
    virtual void CursorChanged(bool hand) = 0;
    virtual void ClientSize(int* width, int* height) const = 0;

   protected:
    // Protected, so the loader cannot delete its host through this interface; it only borrows it.
    ~Host() = default;
  };

  // The host may be null. Pictures and style sheets are then not read at all, and links and cursor
  // changes go nowhere; this is how RenderHtmlOffscreen works.
  explicit PageLoader(Host* host) : m_host(host) {
    m_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(m_pango, kDotsPerInch);
  }
  // The document goes first: while it is destroyed it gives its fonts back through delete_font on
  // this object.
  virtual ~PageLoader() {
    m_document.reset();
    ClearPictures();
    g_object_unref(m_pango);
  }
  PageLoader(const PageLoader&) = delete;
  PageLoader& operator=(const PageLoader&) = delete;

  // The root is stored with symbolic links resolved because Allowed compares it with paths
  // resolved in the same way. Without that, every file below a linked folder would appear to lie
  // outside. A folder that cannot be resolved is kept as given.
  void SetRoot(const std::string& folder) {
    std::error_code error;
    const auto real = std::filesystem::canonical(folder, error);
    m_root = error ? folder : real.string();
  }
  const std::string& Root() const { return m_root; }

  // Whether a resolved target may be read as the kind.
  bool Allowed(const Target& target, Kind kind) const {
    if (target.blank) return kind == Kind::Page;
    // The extension is judged by the name the page used, the place by where the file really lies:
    // a link inside the root that points out of it is refused below.
    if (!HasKindExtension(target.path, kind)) return false;
    // Where the file really is, symbolic links followed (a missing file: where it would be).
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(target.path, error);
    return !error && Within(real.string(), m_root);
  }

  // Replaces the document: an empty one for "about:blank" and for a page that cannot be read.
  void Load(const Target& target, int width) {
    // The address is set and title, import depths and import count are reset before the document
    // is created, because litehtml calls back while it parses: set_caption fills the title, and
    // import_css and the picture methods resolve names against m_url.
    m_document.reset();
    ClearPictures();
    m_title.clear();
    m_depths.clear();
    m_imports = 0;
    m_url = target.Url();
    std::string html;
    // A failed read is not passed on to the caller: the view then shows an empty page under the
    // address asked for.
    if (!target.blank && !ReadBounded(target.path, kMaxPageBytes, &html)) html.clear();
    if (const std::string refusal = PageRefusal(html); !refusal.empty()) {
      PC_LOG(Error, "gui", "html view: %s refused: %s", m_url.c_str(), refusal.c_str());
      html.clear();
    }
    m_document = litehtml::document::createFromUTF8(html.c_str(), this, &SharedContext());
    if (!m_document) {
      PC_LOG(Error, "gui", "html view: %s could not be parsed", m_url.c_str());
      m_document = litehtml::document::createFromUTF8("", this, &SharedContext());
    }
    Layout(width);
  }

  // The page from memory, nothing read from files (offscreen use).
  void LoadText(const std::string& html, int width) {
    m_document.reset();
    m_url = "about:blank";
    if (const std::string refusal = PageRefusal(html); !refusal.empty()) {
      PC_LOG(Error, "gui", "html view: a page of %zu bytes refused: %s", html.size(), refusal.c_str());
      m_document = litehtml::document::createFromUTF8("", this, &SharedContext());
    } else {
      m_document = litehtml::document::createFromUTF8(html.c_str(), this, &SharedContext());
    }
    if (m_document) Layout(width);
  }

  void Layout(int width) {
    // Kept for get_client_rect, which falls back to it without a host. A width of zero or less, as
    // from a window not yet sized, is laid out as one pixel.
    m_width = std::max(width, 1);
    if (m_document) m_document->render(m_width);
  }

  // White first, so an empty page or one without a background does not show what was on the
  // surface before. The cairo context passes through litehtml as an opaque number and returns to
  // the draw methods below. The origin stays 0, 0, since the drawing area is as tall as the page.
  void Draw(cairo_t* cr, int clipX, int clipY, int clipWidth, int clipHeight) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (!m_document) return;
    const litehtml::position clip(clipX, clipY, clipWidth, clipHeight);
    m_document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
  }

  // The resolved URL of the link at the point, "" when none.
  std::string LinkAt(int x, int y, int clientX, int clientY) {
    if (!m_document || !m_document->root()) return {};
    // Starts at the innermost element under the point and climbs, so a picture or bold text inside
    // a link still finds the link.
    for (auto element = m_document->root()->get_element_by_point(x, y, clientX, clientY); element;
         element = element->parent()) {
      const char* tag = element->get_tagName();
      const char* href = element->get_attr("href");
      if (tag && Lower(tag) == "a" && href) {
        const auto target = Resolve(href, m_url, true);
        // A reference that does not resolve, such as a mailto one, is returned as written so the
        // status text can still show it.
        return target ? target->Url() : std::string(href);
      }
    }
    return {};
  }

  litehtml::document::ptr& Document() { return m_document; }
  bool HasDocument() const { return m_document != nullptr; }
  const std::string& Title() const { return m_title; }
  const std::string& Url() const { return m_url; }
  int Height() const { return m_document ? m_document->height() : 0; }

  // document_container.
  litehtml::uint_ptr create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    std::string families = faceName ? faceName : kDefaultFamily;
    // Pango takes a list of families separated by commas but would count CSS quotes as part of a
    // name.
    families.erase(std::remove_if(families.begin(), families.end(), [](char c) { return c == '"' || c == '\''; }),
                   families.end());
    auto* font = new Font;
    font->description = pango_font_description_new();
    pango_font_description_set_family(font->description, families.c_str());
    // An absolute size is in pixels, so pango does not scale it by the resolution: 16 becomes 16 *
    // PANGO_SCALE units. The clamp also keeps the product within an int.
    pango_font_description_set_absolute_size(font->description, std::clamp(size, 1, 1000) * PANGO_SCALE);
    pango_font_description_set_weight(font->description, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(font->description,
                                     italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    font->decoration = decoration;
    PangoFontMetrics* metrics = pango_context_get_metrics(m_pango, font->description, nullptr);
    font->ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics));
    font->descent = PANGO_PIXELS(pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    // The values handed to litehtml are the ones kept in the font. The height of a small x is
    // measured from its ink. For decorated text the spaces are asked for as well, or an underline
    // would break between the words.
    if (fm) {
      fm->ascent = font->ascent;
      fm->descent = font->descent;
      fm->height = font->ascent + font->descent;
      fm->x_height = TextExtent(font, "x", true);
      fm->draw_spaces = decoration != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(font);
  }

  void delete_font(litehtml::uint_ptr handle) override {
    auto* font = reinterpret_cast<Font*>(handle);
    if (!font) return;
    pango_font_description_free(font->description);
    delete font;
  }

  int text_width(const char* text, litehtml::uint_ptr handle) override {
    return TextExtent(reinterpret_cast<Font*>(handle), text, false);
  }

  void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr handle, litehtml::web_color colour,
                 const litehtml::position& pos) override {
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    auto* font = reinterpret_cast<Font*>(handle);
    if (!cr || !font || !text) return;
    PangoLayout* layout = MakeLayout(font, text);
    cairo_save(cr);
    ApplyClip(cr);
    SetColour(cr, colour);
    const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
    // Pango draws from the top of the layout, while text has to sit on the baseline, so the top is
    // worked back from the box's bottom. With y 100, height 20, descent 4 and a baseline 15 below
    // the layout's top, drawing starts at 100 + 20 - 4 - 15 = 101 and the baseline lies at 116.
    cairo_move_to(cr, Length(pos.x), Length(pos.y) + Length(pos.height) - font->descent - baseline);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
  }

  // Rounds to the nearest pixel for positive sizes: 12 points give 16 and 10 points, 13.33 pixels,
  // give 13.
  int pt_to_px(int pt) const override { return static_cast<int>(pt * kDotsPerInch / 72.0 + 0.5); }
  int get_default_font_size() const override { return kDefaultFontSize; }
  const char* get_default_font_name() const override { return kDefaultFamily; }

  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (!cr) return;
    if (!marker.image.empty()) {
      DrawPicture(cr, marker.image, marker.baseurl ? marker.baseurl : "", marker.pos, marker.pos,
                  litehtml::background_repeat_no_repeat);
      return;
    }
    cairo_save(cr);
    ApplyClip(cr);
    SetColour(cr, marker.color);
    const litehtml::position& p = marker.pos;
    switch (marker.marker_type) {
      // The line is one pixel wide and centred on its path, so the radius is half a pixel less
      // than half the box: 5 pixels wide gives radius 2, and the line covers 1.5 to 2.5 and stays
      // inside.
      case litehtml::list_style_type_circle:
        cairo_arc(cr, Length(p.x) + Length(p.width) / 2.0, Length(p.y) + Length(p.height) / 2.0,
                  Length(p.width) / 2.0 - 0.5, 0, 2 * G_PI);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        break;
      case litehtml::list_style_type_square:
        cairo_rectangle(cr, p.x, p.y, p.width, p.height);
        cairo_fill(cr);
        break;
      case litehtml::list_style_type_none: break;
      // Any type not named above is drawn as a filled disc.
      default:
        cairo_arc(cr, Length(p.x) + Length(p.width) / 2.0, Length(p.y) + Length(p.height) / 2.0,
                  Length(p.width) / 2.0, 0, 2 * G_PI);
        cairo_fill(cr);
        break;
    }
    cairo_restore(cr);
  }

  // Reads the file at once and leaves it in the cache, so get_image_size and the later drawing
  // find it there.
  void load_image(const char* src, const char* baseurl, bool) override { Picture(src, baseurl); }

  void get_image_size(const char* src, const char* baseurl, litehtml::size& size) override {
    cairo_surface_t* surface = Picture(src, baseurl);
    // A picture that was refused or is not valid measures 0 by 0 and so takes no room of its own
    // in the layout.
    size.width = surface ? cairo_image_surface_get_width(surface) : 0;
    size.height = surface ? cairo_image_surface_get_height(surface) : 0;
  }

  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (!cr) return;
    cairo_save(cr);
    ApplyClip(cr);
    cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
    cairo_clip(cr);
    if (bg.color.alpha) {
      SetColour(cr, bg.color);
      cairo_paint(cr);
    }
    // Undone before the picture is drawn, because DrawPicture saves the state and applies the
    // clips itself.
    cairo_restore(cr);
    if (!bg.image.empty()) {
      const litehtml::position at(bg.position_x, bg.position_y, bg.image_size.width, bg.image_size.height);
      DrawPicture(cr, bg.image, bg.baseurl, at, bg.clip_box, bg.repeat);
    }
  }

  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& box,
                    bool) override {
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (!cr) return;
    cairo_save(cr);
    ApplyClip(cr);
    // Each visible style, dashed or inset included, is drawn as a filled strip in the side's
    // colour.
    auto side = [cr](const litehtml::border& border, double x, double y, double w, double h) {
      if (border.width <= 0 || border.style == litehtml::border_style_none ||
          border.style == litehtml::border_style_hidden)
        return;
      SetColour(cr, border.color);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    };
    // In clamped doubles: a page's lengths may be anything an int holds.
    const double x = Length(box.x), y = Length(box.y), width = Length(box.width), height = Length(box.height);
    const double top = Length(borders.top.width), bottom = Length(borders.bottom.width);
    const double left = Length(borders.left.width), right = Length(borders.right.width);
    // The strips lie inside the box: with x 10, width 100 and a right border of 3, the right one
    // runs from 107 to 110. Left and right are painted last and therefore own the corners.
    side(borders.top, x, y, width, top);
    side(borders.bottom, x, y + height - bottom, width, bottom);
    side(borders.left, x, y, left, height);
    side(borders.right, x + width - right, y, right, height);
    cairo_restore(cr);
  }

  void set_caption(const char* caption) override { m_title = caption ? caption : ""; }
  // A page's <base> changes nothing: names resolve against the page itself.
  void set_base_url(const char*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}

  void on_anchor_click(const char* url, const litehtml::element::ptr&) override {
    if (!url || !m_host) return;
    const auto target = Resolve(url, m_url, true);
    // A link that does not resolve is passed on as written, so the program still gets
    // BeforeNavigate2 for it before Navigate refuses it.
    m_host->LinkClicked(target ? target->Url() : std::string(url));
  }

  void set_cursor(const char* cursor) override {
    if (m_host) m_host->CursorChanged(cursor && std::strcmp(cursor, "pointer") == 0);
  }

  void transform_text(litehtml::tstring& text, litehtml::text_transform transform) override {
    gchar* changed = nullptr;
    // Other transforms leave the text as it is. GLib returns a new string here, which has to be
    // released with g_free.
    if (transform == litehtml::text_transform_uppercase)
      changed = g_utf8_strup(text.c_str(), -1);
    else if (transform == litehtml::text_transform_lowercase)
      changed = g_utf8_strdown(text.c_str(), -1);
    if (changed) {
      text = changed;
      g_free(changed);
    }
  }

  // Style sheets of <link> and @import: through the policy, at most kMaxImportDepth deep.
  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override {
    // Cleared first, so that each early return below leaves litehtml with an empty sheet.
    text.clear();
    if (!m_host) return;
    const std::string base = baseurl.empty() ? m_url : baseurl;
    const auto known = m_depths.find(base);
    // A name given by the page itself has depth 0; a sheet read for it is stored with 1, and its
    // own imports find that through their base URL. A sheet that imports itself raises its stored
    // depth each time round, so the limit ends the circle.
    const int depth = known == m_depths.end() ? 0 : known->second;
    const auto target = Resolve(ImportName(url), base, true);
    if (!target || !Allowed(*target, Kind::StyleSheet)) {
      PC_LOG(Warn, "gui", "html view: style sheet %s refused", url.c_str());
      return;
    }
    if (depth >= kMaxImportDepth || m_imports >= kMaxImports) {
      PC_LOG(Warn, "gui", "html view: style sheet %s not read: imports nest too deep", url.c_str());
      return;
    }
    // Counted before the read, so files that cannot be read use up the allowance too.
    ++m_imports;
    std::string css;
    if (!ReadBounded(target->path, kMaxPageBytes, &css)) return;
    text = css;
    // Handed back to litehtml as the base for names inside this sheet, which are relative to the
    // sheet and not to the page. It is also the key under which its depth is found when it imports
    // another.
    baseurl = target->Url();
    m_depths[baseurl] = depth + 1;
  }

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
    m_clips.push_back(pos);
  }
  void del_clip() override {
    if (!m_clips.empty()) m_clips.pop_back();
  }

  void get_client_rect(litehtml::position& client) const override {
    // Without a host there is no visible height to report, so it stays 0.
    int width = m_width, height = 0;
    if (m_host) m_host->ClientSize(&width, &height);
    client = litehtml::position(0, 0, width, height);
  }

  std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;  // litehtml's own elements; none of them runs anything
  }

  void get_media_features(litehtml::media_features& media) const override {
    litehtml::position client;
    get_client_rect(client);
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = client.width;
    media.height = media.device_height = client.height;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = static_cast<int>(kDotsPerInch);
  }

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 private:
  // The caller owns the layout and must unref it. The attributes carry no range, so the line runs
  // under or through the whole text; the layout keeps its own reference to the list.
  PangoLayout* MakeLayout(const Font* font, const char* text) {
    PangoLayout* layout = pango_layout_new(m_pango);
    pango_layout_set_font_description(layout, font->description);
    pango_layout_set_text(layout, text, -1);
    if (font->decoration & (litehtml::font_decoration_underline | litehtml::font_decoration_linethrough)) {
      PangoAttrList* attributes = pango_attr_list_new();
      if (font->decoration & litehtml::font_decoration_underline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font->decoration & litehtml::font_decoration_linethrough)
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(layout, attributes);
      pango_attr_list_unref(attributes);
    }
    return layout;
  }

  int TextExtent(const Font* font, const char* text, bool inkHeight) {
    if (!font || !text) return 0;
    PangoLayout* layout = MakeLayout(font, text);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    g_object_unref(layout);
    // The logical width includes the space a character advances, blanks too, which is what layout
    // has to add up. The ink height covers only the marks drawn.
    return inkHeight ? ink.height : logical.width;
  }

  // Every cairo_clip narrows the region further, so the result is the intersection of all clips
  // set. Only cairo_restore widens it again, so callers save the context first.
  void ApplyClip(cairo_t* cr) const {
    for (const auto& clip : m_clips) {
      cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
      cairo_clip(cr);
    }
  }

  // The surface returned stays owned by m_pictures and is valid until ClearPictures; callers must
  // not destroy it. Called for each redraw, so outcomes of both kinds are kept.
  cairo_surface_t* Picture(const char* src, const char* baseurl) {
    if (!src || !m_host) return nullptr;
    const std::string base = baseurl && *baseurl ? baseurl : m_url;
    const auto target = Resolve(src, base, true);
    if (!target || !Allowed(*target, Kind::Picture)) {
      // Remembered, so that every redraw does not log it again.
      if (m_refused.insert(base + "\n" + src).second) PC_LOG(Warn, "gui", "html view: picture %s refused", src);
      return nullptr;
    }
    const auto cached = m_pictures.find(target->path);
    // May be null: a file that failed once is not read or logged again until the next page is
    // loaded.
    if (cached != m_pictures.end()) return cached->second;
    std::string bytes;
    std::uint64_t limit = 0;
    cairo_surface_t* surface = PictureFileLimit(target->path, &limit) && ReadBounded(target->path, limit, &bytes)
                                   ? DecodePicture(bytes, target->path)
                                   : nullptr;
    m_pictures[target->path] = surface;
    return surface;
  }

  void DrawPicture(cairo_t* cr, const std::string& src, const std::string& baseurl, const litehtml::position& at,
                   const litehtml::position& clip, litehtml::background_repeat repeat) {
    cairo_surface_t* surface = Picture(src.c_str(), baseurl.c_str());
    // A side of zero would give a scale of zero, which puts the cairo context into an error state
    // and stops all further drawing on it.
    if (!surface || at.width <= 0 || at.height <= 0) return;
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    cairo_save(cr);
    ApplyClip(cr);
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
    if (repeat == litehtml::background_repeat_no_repeat) {
      cairo_rectangle(cr, at.x, at.y, at.width, at.height);
      cairo_clip(cr);
    }
    cairo_translate(cr, at.x, at.y);
    // Stretches the picture to the box: one of 200 by 100 in a box of 50 by 50 is scaled by 0.25
    // and 0.5. Neither divisor is zero, since pictures without width or height are refused when
    // loaded.
    cairo_scale(cr, static_cast<double>(at.width) / width, static_cast<double>(at.height) / height);
    cairo_set_source_surface(cr, surface, 0, 0);
    // The extend mode belongs to the source pattern, so it can be set only after the source. The
    // tiles then fill the clip set above.
    if (repeat != litehtml::background_repeat_no_repeat)
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  void ClearPictures() {
    for (auto& entry : m_pictures)
      if (entry.second) cairo_surface_destroy(entry.second);
    m_pictures.clear();
    m_refused.clear();
  }

  // Not owned; null for offscreen use.
  Host* m_host;
  PangoContext* m_pango = nullptr;
  litehtml::document::ptr m_document;
  // Real path of the folder that files must lie in; empty until the program opens a page.
  std::string m_root;
  std::string m_url = "about:blank";
  std::string m_title;
  int m_width = 1;
  // Clips that litehtml has set and not yet taken back, the newest last. ApplyClip applies them to
  // each thing drawn.
  std::vector<litehtml::position> m_clips;
  std::map<std::string, cairo_surface_t*> m_pictures;  // path -> picture, null when not valid
  // Base and name of pictures already reported as refused, joined by a line break.
  std::set<std::string> m_refused;
  std::map<std::string, int> m_depths;  // style sheet URL -> import depth
  int m_imports = 0;
};

// Ties the loader to the toolkit and the program's events: GTK signals become calls to litehtml,
// and what the page asks comes back through the Host methods. These are inherited privately, so
// only the loader reaches them. The window's tag owns the view.
class HtmlView : public ChildData, private PageLoader::Host {
 public:
  HtmlView(WindowTag* tag, HtmlViewEvents* events) : m_tag(tag), m_events(events), m_loader(this) {}
  ~HtmlView() override {
    // Both idle callbacks hold a bare pointer to this view and would run on a destroyed one if
    // they stayed queued.
    if (m_pendingSource) g_source_remove(m_pendingSource);
    if (m_layoutSource) g_source_remove(m_layoutSource);
  }

  // Must run once before Widget is used. The page is laid out to the width it gets, so it scrolls
  // only vertically. A drawing area receives no pointer events unless they are asked for.
  void Build() {
    m_scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    m_area = gtk_drawing_area_new();
    gtk_widget_add_events(m_area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(m_area, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_area, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(m_area, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(m_area, "size-allocate", G_CALLBACK(OnAllocate), this);
    gtk_container_add(GTK_CONTAINER(m_scrolled), m_area);
  }
  GtkWidget* Widget() const { return m_scrolled; }

  void Navigate(const std::string& text, bool fromPage) {
    const auto target = Resolve(text, m_loader.Url(), fromPage);
    const std::u16string url = Wide(target ? target->Url() : text);
    bool cancel = false;
    // The program is asked before anything changes, so a cancelled navigation leaves page, root
    // and status as they were. It is asked even about a target that did not resolve, with the text
    // as given.
    m_events->BeforeNavigate2(this, url.c_str(), u"", nullptr, 0, u"", &cancel);
    if (cancel) return;
    // The page the program opens fixes the root: its folder.
    if (!fromPage && target && !target->blank && HasKindExtension(target->path, Kind::Page))
      m_loader.SetRoot(FolderOf(target->path));
    // Runs after the root was set, so a page the program opens is measured against its own folder,
    // while a link in a page is measured against the root already in force.
    if (!target || !m_loader.Allowed(*target, Kind::Page)) {
      PC_LOG(Warn, "gui", "html view: navigation to %s refused", text.c_str());
      return;
    }
    SetStatus("");
    m_events->DownloadBegin();
    m_events->ProgressChange(0, 100);
    m_loader.Load(*target, LayoutWidth());
    PC_LOG(Info, "gui", "html view: showing %s", m_loader.Url().c_str());
    // The area gets its new height before the closing events, so handlers of NavigateComplete2 and
    // DocumentComplete find the new page in place. Loading is synchronous, hence only the two
    // progress steps.
    Resized();
    m_events->ProgressChange(100, 100);
    m_events->NavigateComplete2(this, url.c_str());
    m_events->TitleChange(Wide(m_loader.Title()).c_str());
    m_events->DownloadComplete();
    m_events->DocumentComplete(this, url.c_str());
  }

  bool HasDocument() const { return m_loader.HasDocument(); }
  const std::string& PageUrl() const { return m_loader.Url(); }
  bool HandCursor() const { return m_hand; }
  // A link of the page followed as a click on it does.
  void ClickLink(const char* href) { m_loader.on_anchor_click(href, nullptr); }

  // The coordinates are those of the page, since the area is as tall as the page. Litehtml also
  // wants the place within the visible part: scrolled by 300, a click at y 450 is at 150 there.
  // The boxes it reports are not used; the whole area is redrawn.
  void Pointer(PointerEvent kind, int x, int y) {
    auto& document = m_loader.Document();
    if (!document) return;
    const int scroll = ScrollY();
    litehtml::position::vector boxes;
    bool redraw = false;
    switch (kind) {
      case PointerEvent::Move:
        redraw = document->on_mouse_over(x, y, x, y - scroll, boxes);
        SetStatus(m_loader.LinkAt(x, y, x, y - scroll));
        break;
      case PointerEvent::Press: redraw = document->on_lbutton_down(x, y, x, y - scroll, boxes); break;
      case PointerEvent::Release: redraw = document->on_lbutton_up(x, y, x, y - scroll, boxes); break;
      case PointerEvent::Leave:
        redraw = document->on_mouse_leave(boxes);
        SetStatus("");
        break;
    }
    if (redraw && m_area) gtk_widget_queue_draw(m_area);
  }

 private:
  int LayoutWidth() const {
    const int allocated = m_area ? gtk_widget_get_allocated_width(m_area) : 0;
    // GTK reports a width of 1 for a widget it has not placed yet, so the first layout uses the
    // window's own width.
    return allocated > 1 ? allocated : m_tag->width;
  }

  int ScrollY() const {
    if (!m_scrolled) return 0;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_scrolled));
    return adjustment ? static_cast<int>(gtk_adjustment_get_value(adjustment)) : 0;
  }

  // The drawing area is as tall as the laid-out page; the scrolled window shows a part.
  void Resized() {
    if (!m_area) return;
    gtk_widget_set_size_request(m_area, -1, m_loader.Height());
    gtk_widget_queue_draw(m_area);
  }

  void SetStatus(const std::string& text) {
    // Every movement of the pointer comes through here, and the program hears only of real
    // changes.
    if (text == m_status) return;
    m_status = text;
    m_events->StatusTextChange(Wide(text).c_str());
  }

  // PageLoader::Host.
  void LinkClicked(const std::string& url) override {
    // Never inside litehtml's own mouse handling: the document must outlive it.
    m_pendingUrl = url;
    // At most one callback is queued; a second click before it runs only replaces the URL, so the
    // last link wins.
    if (!m_pendingSource) m_pendingSource = g_idle_add(RunPendingLink, this);
  }
  void CursorChanged(bool hand) override {
    // Stored before the window is asked for, so HandCursor is right even when the widget has no
    // window yet.
    m_hand = hand;
    GdkWindow* window = m_area ? gtk_widget_get_window(m_area) : nullptr;
    if (!window) return;
    GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor) g_object_unref(cursor);
  }
  // The height is that of the visible window and not of the page, which the area's own height
  // would give.
  void ClientSize(int* width, int* height) const override {
    *width = LayoutWidth();
    *height = m_tag->height;
  }

  static gboolean RunPendingLink(gpointer data) {
    auto* view = static_cast<HtmlView*>(data);
    // Cleared before navigating: the source ends with this call, so the destructor must not remove
    // it again, and a link followed meanwhile has to queue a new one. The URL is copied because
    // such a link would overwrite m_pendingUrl.
    view->m_pendingSource = 0;
    const std::string url = view->m_pendingUrl;
    view->Navigate(url, true);
    return G_SOURCE_REMOVE;
  }

  static gboolean RunLayout(gpointer data) {
    auto* view = static_cast<HtmlView*>(data);
    view->m_layoutSource = 0;
    view->m_loader.Layout(view->LayoutWidth());
    view->Resized();
    return G_SOURCE_REMOVE;
  }

  static void OnAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* view = static_cast<HtmlView*>(data);
    // Laid out again at the new width, after the toolkit finished this allocation.
    if (allocation->width != view->m_laidOutWidth && !view->m_layoutSource) {
      // Only a new width counts. Resized changes the height, and reacting to that would start
      // another layout each time. While a callback waits nothing is queued, as RunLayout reads the
      // width when it runs.
      view->m_laidOutWidth = allocation->width;
      view->m_layoutSource = g_idle_add(RunLayout, view);
    }
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* view = static_cast<HtmlView*>(data);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // The corners are cut down to whole pixels, so one is added to each length to cover a fraction
    // at the far edge.
    view->m_loader.Draw(cr, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1) + 1,
                        static_cast<int>(y2 - y1) + 1);
    return TRUE;
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<HtmlView*>(data)->Pointer(PointerEvent::Move, static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
  }
  static gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    // GTK sends an additional event of another type for a double click, which would otherwise
    // count as one more press.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1)
      static_cast<HtmlView*>(data)->Pointer(PointerEvent::Press, static_cast<int>(event->x),
                                            static_cast<int>(event->y));
    return TRUE;
  }
  static gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == 1)
      static_cast<HtmlView*>(data)->Pointer(PointerEvent::Release, static_cast<int>(event->x),
                                            static_cast<int>(event->y));
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // Moving onto a child of the area is no leaving.
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<HtmlView*>(data)->Pointer(PointerEvent::Leave, 0, 0);
    return TRUE;
  }

  // Not owned; the tag holds this view in its data, so it lives at least as long.
  WindowTag* m_tag;
  HtmlViewEvents* m_events;
  PageLoader m_loader;
  GtkWidget* m_scrolled = nullptr;
  GtkWidget* m_area = nullptr;
  std::string m_status;
  std::string m_pendingUrl;
  guint m_pendingSource = 0;
  guint m_layoutSource = 0;
  // No real width, so the first allocation queues a layout.
  int m_laidOutWidth = -1;
  bool m_hand = false;
};

// Returns null without a host that can hold children or without events. The view keeps a plain
// pointer to the tag, which stays valid when the unique_ptr is handed on, as the tag itself does
// not move.
HWND CreateHtmlView(HWND host, const RECT& rect, int id, HtmlViewEvents* events) {
  if (!host || !host->fixed || !events) return nullptr;
  auto window = std::make_unique<WindowTag>();
  window->id = id;
  window->x = rect.left;
  window->y = rect.top;
  window->width = rect.right - rect.left;
  window->height = rect.bottom - rect.top;
  auto view = std::make_unique<HtmlView>(window.get(), events);
  view->Build();
  window->widget = view->Widget();
  window->data = std::move(view);
  return AdoptChild(host, std::move(window));
}

// Null also for a window of another kind, so callers can pass any window and test the result.
HtmlView* HtmlViewOf(HWND window) { return window ? dynamic_cast<HtmlView*>(window->data.get()) : nullptr; }

// The view stands for its only frame; Navigate passes the same view to its events.
const void* HtmlViewTopFrame(HtmlView* view) { return view; }

void HtmlViewNavigate(HtmlView* view, const char16_t* url) {
  if (!view || !url) return;
  std::string text;
  if (!os::Utf16ToUtf8(url, &text)) {
    PC_LOG(Warn, "gui", "html view: navigation target is not valid UTF-16");
    return;
  }
  // Marked as coming from the program: absolute paths are taken literally, and the page's folder
  // becomes the root.
  view->Navigate(text, false);
}

bool HtmlViewHasDocument(const HtmlView* view) { return view && view->HasDocument(); }

// Runs parsing, layout and drawing for their own sake and discards the picture. With no host the
// page's pictures and style sheets are not read. Cairo gets at least one pixel each way.
void RenderHtmlOffscreen(const char* html, std::size_t size, int width, int height) {
  PageLoader loader(nullptr);
  loader.LoadText(std::string(html, size), width);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1));
  cairo_t* cr = cairo_create(surface);
  loader.Draw(cr, 0, 0, width, height);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Test hooks.

void InjectViewPointerForTest(HWND view, PointerEvent kind, int x, int y) {
  // The point is in page coordinates, as Pointer takes it, so it does not depend on the scrolling.
  if (HtmlView* html = HtmlViewOf(view)) html->Pointer(kind, x, y);
}

std::string HtmlViewPageForTest(HWND view) {
  HtmlView* html = HtmlViewOf(view);
  return html ? html->PageUrl() : std::string();
}

bool HtmlViewHandCursorForTest(HWND view) {
  HtmlView* html = HtmlViewOf(view);
  return html && html->HandCursor();
}

// Only queues the navigation, as a real click does; the page changes once the main loop has run,
// for which RunPendingForTest serves.
void FollowLinkForTest(HWND view, const char* href) {
  if (HtmlView* html = HtmlViewOf(view)) html->ClickLink(href);
}

void RunPendingForTest() {
  // Does not block: it handles what is ready, including callbacks queued by earlier ones, and
  // returns when nothing is left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace gui
