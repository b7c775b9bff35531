/*
 * Reads an .xlsx package into a workbook and collects the kinds of content that a saved file would
 * lose. read_xlsx and read_xlsx_bytes open the zip archive with libzip and hand it to
 * read_checked, which runs read_package and turns any bad_file into a sheet_error that names the
 * file. read_package follows a fixed order: the root relationships, the workbook part, the
 * workbook's relationships, then the shared strings and styles (which every sheet needs), then
 * each sheet part, the active tab, the host's custom XML and last the package's other parts. Each
 * part is streamed through expat into an xml_handler subclass. Exceptions thrown inside expat's C
 * callbacks are caught there and stored in the handler's failure, and package::parse rethrows that
 * failure after XML_Parse returns.
 */
#include "spreadsheet/xlsx_input.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "spreadsheet/host_data.h"
#include "spreadsheet/number_formats.h"
#include "spreadsheet/sheet_error.h"

namespace kn::spreadsheet {
namespace {

// A failure of the file; read_package turns it into the spreadsheet's error naming the file.
struct bad_file {
  // Text finished into the sentence "Cannot read '<name>': <reason>." by cannot_read, so it starts
  // in lower case and has no closing full stop.
  std::string reason;
};

// ---- the package ------------------------------------------------------------------------------

struct zip_closer {
  // zip_discard closes the read-only archive without writing anything back. The package owns the
  // archive from its construction, so the caller must not close it again.
  void operator()(zip_t* z) const { zip_discard(z); }
};
// Closes one opened entry when a parse ends, whether it ends normally or by a throw.
struct zip_file_closer {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The local name of an element or attribute, without its prefix ("x:c" is "c"). Prefixes are
// not resolved to namespaces: the parts use each name in one meaning, and resolving every name
// would cost the reader a fifth of its time.
std::string_view local_name(const XML_Char* name) {
  // strrchr finds the last colon, so only the part after it is kept. A name with no colon is
  // returned whole.
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// expat passes attributes as a null-terminated array of name and value pairs, so the loop steps by
// two. It returns the first value whose local name matches, or nullptr.
const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** a = attributes; *a; a += 2)
    if (local_name(a[0]) == name) return a[1];
  return nullptr;
}

// Receives a part's XML as events. A handler that fails sets failure; parsing then stops.
class xml_handler {
 public:
  // The handler lives on the caller's stack and is passed to expat as user data. It must outlive
  // the parse call.
  virtual ~xml_handler() = default;
  virtual void start(std::string_view name, const XML_Char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  // Once this is set, every later callback returns at once. parse turns it into a bad_file after
  // the current XML_Parse call.
  std::optional<std::string> failure;
};

// Owns the archive and the read limits and hands out each part as a stream of XML events. The
// options are held by reference, so they must outlive the package.
class package {
 public:
  package(zip_t* archive, const xlsx_read_options& options) : zip_(archive), options_(options) {}

  // Looks up the entry by its exact name with flags 0. Relationship targets are checked with this
  // before they are parsed.
  bool has(const std::string& name) const {
    return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0;
  }

  // Entry names in archive order. An entry whose name libzip cannot give is skipped.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i)
      if (const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0))
        out.emplace_back(name);
    return out;
  }

  // Streams the part through expat into handler, counting the inflated bytes as they come.
  void parse(const std::string& name, xml_handler& handler) const {
    // A missing part is a failure of the file. Callers that treat a part as optional call has
    // first.
    const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (index < 0) throw bad_file{"the part '" + name + "' is missing"};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size > options_.max_part_bytes)
      too_large(name);
    // The size in the central directory is only a first check. The real limit is enforced by
    // counting the inflated bytes in the read loop below, since a stated size can be absent or
    // false.
    std::unique_ptr<zip_file_t, zip_file_closer> file(
        zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
      throw bad_file{"the part '" + name + "' cannot be opened (" +
                     zip_error_strerror(zip_get_error(zip_.get())) + ")"};

    // The parser is freed on every exit, including each throw from the loop.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    // XML_ParserCreate returns null only when it cannot allocate.
    if (!parser) throw std::bad_alloc();
    XML_Parser p = parser.get();
    // The handler is passed to each lambda as expat's user data. The lambdas capture nothing, so
    // they convert to the C function pointers expat needs.
    XML_SetUserData(p, &handler);
    // Each callback catches bad_file and standard exceptions and stores their text, because an
    // exception must not unwind through expat's C frames.
    XML_SetElementHandler(
        p,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
          auto* h = static_cast<xml_handler*>(data);
          if (h->failure) return;
          try {
            h->start(local_name(name), attributes);
          } catch (const bad_file& e) {
            h->failure = e.reason;
          } catch (const std::exception& e) {
            h->failure = e.what();
          }
        },
        [](void* data, const XML_Char* name) {
          auto* h = static_cast<xml_handler*>(data);
          if (h->failure) return;
          try {
            h->end(local_name(name));
          } catch (const bad_file& e) {
            h->failure = e.reason;
          } catch (const std::exception& e) {
            h->failure = e.what();
          }
        });
    // Expat may split one run of text over several calls. Handlers append the pieces rather than
    // replace.
    XML_SetCharacterDataHandler(p, [](void* data, const XML_Char* s, int len) {
      auto* h = static_cast<xml_handler*>(data);
      if (h->failure) return;
      try {
        h->text(std::string_view(s, static_cast<std::size_t>(len)));
      } catch (const std::exception& e) {
        h->failure = e.what();
      }
    });
    // A package part has no business declaring a DTD; refusing one also keeps entity expansion
    // out.
    XML_SetStartDoctypeDeclHandler(
        p, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
          auto* h = static_cast<xml_handler*>(data);
          if (!h->failure) h->failure = "a document type declaration";
        });

    // The running count of inflated bytes across all reads of this part, compared with
    // max_part_bytes after each read.
    std::uint64_t total = 0;
    char buffer[1 << 16];
    // Reads 64 KiB at a time. A read of zero bytes is the end of the entry and is passed to
    // XML_Parse as the final chunk, so expat can report an unclosed element.
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0)
        throw bad_file{"the part '" + name + "' is damaged (" +
                       zip_error_strerror(zip_file_get_error(file.get())) + ")"};
      total += static_cast<std::uint64_t>(n);
      // Checked before parsing the chunk, so a part that inflates past the limit is refused before
      // its excess bytes reach a handler.
      if (total > options_.max_part_bytes) too_large(name);
      const bool last = n == 0;
      // A handler's failure takes priority over expat's own error, because a handler that fails
      // leaves parsing to go on to the end of the chunk.
      if (XML_Parse(p, buffer, static_cast<int>(n), last) != XML_STATUS_OK || handler.failure) {
        if (handler.failure) throw bad_file{*handler.failure};
        throw bad_file{"the part '" + name + "' is not well-formed XML (line " +
                       std::to_string(XML_GetCurrentLineNumber(p)) + ": " +
                       XML_ErrorString(XML_GetErrorCode(p)) + ")"};
      }
      if (last) break;
    }
  }

 private:
  // Shared by the stat check and the streaming check, so both give the same message with the limit
  // in bytes.
  [[noreturn]] void too_large(const std::string& name) const {
    throw bad_file{"the part '" + name + "' inflates to more than " +
                   std::to_string(options_.max_part_bytes) + " bytes"};
  }

  std::unique_ptr<zip_t, zip_closer> zip_;
  // A reference; the options are never copied.
  const xlsx_read_options& options_;
};

// ---- relationships ----------------------------------------------------------------------------

struct relationship {
  std::string type;    // the last segment of the type URI: "worksheet", "officeDocument", ...
  std::string target;  // the part's name in the package
};

// The part a relationship target names, from the folder of the part that holds it.
std::string resolve(std::string_view folder, std::string_view target) {
  // The resolved path is built as a stack of segments. A ".." pops one segment, and a ".." with
  // nothing left to pop is dropped, so a path never climbs above the package root.
  std::vector<std::string> parts;
  auto push_path = [&](std::string_view path) {
    std::size_t start = 0;
    // The loop runs while start is at most the size, so the last segment is taken even without a
    // trailing slash. An empty path yields only one empty segment, which is skipped.
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view segment = path.substr(start, end - start);
      // Examples: folder "xl/drawings" and target "../media/a.png" give "xl/media/a.png". Folder
      // "xl" and target "./worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
      if (segment == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!segment.empty() && segment != ".") {
        parts.emplace_back(segment);
      }
      start = end + 1;
    }
  };
  // A target that starts with '/' is taken from the package root, so "/xl/styles.xml" gives
  // "xl/styles.xml" whatever the folder.
  if (!target.empty() && target.front() == '/')
    target.remove_prefix(1);
  else
    push_path(folder);
  push_path(target);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "xl/workbook.xml" gives "xl". A name with no slash gives "", which is the root.
std::string folder_of(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name gives "_rels/.rels",
// the package's own relationships.
std::string rels_of(std::string_view part) {
  auto slash = part.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// Maps each relationship Id to its type and its resolved target. Resolution is done while parsing,
// against the folder of the part that owns the .rels.
class relationships_handler : public xml_handler {
 public:
  explicit relationships_handler(std::string folder) : folder_(std::move(folder)) {}
  void start(std::string_view name, const XML_Char** attributes) override {
    if (name != "Relationship") return;
    const char* id = attribute(attributes, "Id");
    const char* type = attribute(attributes, "Type");
    const char* target = attribute(attributes, "Target");
    const char* mode = attribute(attributes, "TargetMode");
    // A relationship with any of the three attributes missing is ignored silently, as is an
    // external one, since its target is not a part in the package.
    if (!id || !type || !target || (mode && std::string_view(mode) == "External")) return;
    std::string_view t(type);
    // When the type has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole type is
    // kept.
    auto slash = t.rfind('/');
    // A repeated Id keeps the last relationship seen.
    by_id.insert_or_assign(
        id, relationship{std::string(t.substr(slash + 1)), resolve(folder_, target)});
  }
  void end(std::string_view) override {}
  std::map<std::string, relationship> by_id;

 private:
  std::string folder_;
};

// Returns an empty map when the part has no .rels, so a part without relationships is not an
// error.
std::map<std::string, relationship> read_relationships(const package& pkg,
                                                       const std::string& part) {
  const std::string rels = rels_of(part);
  relationships_handler handler(folder_of(part));
  if (pkg.has(rels)) pkg.parse(rels, handler);
  return std::move(handler.by_id);
}

// ---- what a saved file would lose -------------------------------------------------------------

class loss_list {
 public:
  // Keeps the first-seen order and drops duplicates, so each kind is reported once however many
  // cells or parts show it.
  void add(std::string kind) {
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end())
      kinds_.push_back(std::move(kind));
  }
  // Moves the list out and leaves this one empty.
  std::vector<std::string> take() { return std::move(kinds_); }

 private:
  std::vector<std::string> kinds_;
};

// Parts the model rebuilds or that hold nothing a user made (document properties, the theme, the
// calculation chain, printer settings) are not losses; every other part is, by its folder.
void list_part_losses(const std::vector<std::string>& names, loss_list& losses) {
  // Tried in order, and the first matching prefix decides the kind. "xl/comments" has no slash so
  // that "xl/comments1.xml" matches, while "xl/vbaProject" matches "xl/vbaProject.bin".
  static const std::pair<std::string_view, std::string_view> kinds[] = {
      {"xl/charts/", "charts"},
      {"xl/chartsheets/", "charts"},
      {"xl/media/", "pictures"},
      {"xl/comments", "comments"},
      {"xl/threadedComments/", "comments"},
      {"xl/persons/", "comments"},
      {"xl/vbaProject", "macros"},
      {"xl/pivotTables/", "pivot tables"},
      {"xl/pivotCache/", "pivot tables"},
      {"xl/tables/", "tables"},
      {"xl/externalLinks/", "external links"},
      {"xl/queryTables/", "data connections"},
      {"xl/connections.xml", "data connections"},
      {"xl/slicers/", "slicers"},
      {"xl/slicerCaches/", "slicers"},
      {"xl/timelines/", "slicers"},
      {"xl/ctrlProps/", "form controls"},
      {"xl/activeX/", "form controls"},
      {"xl/embeddings/", "embedded objects"},
      {"xl/dialogsheets/", "dialog sheets"},
      {"xl/macrosheets/", "macro sheets"},
      {"xl/drawings/", "drawings"},
  };
  // Prefixes whose parts raise no loss. Worksheets and the workbook are here because their
  // contents are checked element by element by the handlers.
  static const std::string_view kept[] = {"[Content_Types].xml",
                                          "_rels/",
                                          "docProps/",
                                          "xl/workbook.xml",
                                          "xl/_rels/",
                                          "xl/worksheets/",
                                          "xl/sharedStrings.xml",
                                          "xl/styles.xml",
                                          "xl/theme/",
                                          "xl/calcChain.xml",
                                          "xl/printerSettings/",
                                          "customXml/",
                                          "xl/metadata.xml"};
  // A drawing part is only the frame of the charts and pictures listed for their own parts.
  const bool framed = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    // Drawings are reported on their own only when the package has no chart or media parts that
    // already explain them.
    return n.starts_with("xl/charts/") || n.starts_with("xl/media/");
  });
  for (const std::string& name : names) {
    if (!name.empty() && name.back() == '/') continue;  // a folder entry
    bool matched = false;
    // A part under a listed prefix never falls through to "other parts", even when it is a drawing
    // that is not reported.
    for (auto [prefix, kind] : kinds) {
      if (name.starts_with(prefix)) {
        if (kind != "drawings" || !framed) losses.add(std::string(kind));
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Each unknown part is named, so two unknown parts give two separate entries, since the loss
    // list dedups by the full text.
    if (std::none_of(std::begin(kept), std::end(kept),
                     [&](std::string_view k) { return name.starts_with(k); }))
      losses.add("other parts (" + name + ")");
  }
}

// ---- workbook.xml -----------------------------------------------------------------------------

struct sheet_entry {
  // The sheet's name as the workbook gives it. It is checked only when the sheet is appended to
  // the book.
  std::string name;
  std::string relationship_id;
  bool hidden = false;
};

// Collects the sheet list in tab order and the active tab, and records workbook-level features as
// losses.
class workbook_handler : public xml_handler {
 public:
  explicit workbook_handler(loss_list& losses) : losses_(losses) {}
  void start(std::string_view name, const XML_Char** attributes) override {
    // The relationship id is found by the local name "id", so r:id and any other prefix for it are
    // both accepted.
    if (name == "sheet") {
      const char* sheet_name = attribute(attributes, "name");
      const char* id = attribute(attributes, "id");
      if (!sheet_name || !id) throw bad_file{"a sheet without a name or relationship"};
      const char* state = attribute(attributes, "state");
      // Hidden is true for any state other than "visible", so both "hidden" and "veryHidden"
      // count. No state attribute means visible.
      sheets.push_back({sheet_name, id, state && std::string_view(state) != "visible"});
    } else if (name == "workbookView" && !seen_view_) {
      seen_view_ = true;
      if (const char* tab = attribute(attributes, "activeTab")) {
        std::size_t value = 0;
        // activeTab must be all digits. A malformed value leaves active_tab at 0, and read_package
        // replaces an out-of-range value with the first sheet.
        auto [end, ec] = std::from_chars(tab, tab + std::strlen(tab), value);
        if (ec == std::errc{} && *end == '\0') active_tab = value;
      }
    } else if (name == "definedName") {
      losses_.add("defined names");
    } else if (name == "workbookPr") {
      const char* date1904 = attribute(attributes, "date1904");
      if (date1904 && (std::string_view(date1904) == "1" || std::string_view(date1904) == "true"))
        losses_.add("the 1904 date system");
    } else if (name == "workbookProtection" && *attributes) {
      // Some writers put an empty element in every file; only one with settings protects.
      losses_.add("workbook protection");
    }
  }
  void end(std::string_view) override {}

  // Kept in document order, which becomes the order of the sheets in the book.
  std::vector<sheet_entry> sheets;
  // An index over all sheets, chart sheets included, matching the order in which read_package
  // appends them.
  std::size_t active_tab = 0;

 private:
  loss_list& losses_;
  bool seen_view_ = false;
};

// ---- texts: shared strings and inline strings -------------------------------------------------

// Collects the text of a string item (<si> or <is>): its <t>, or its runs' <t> joined, leaving
// out phonetic runs (<rPh>).
class string_item {
 public:
  // The counter handles nested rPh elements. A <t> counts as text only outside all of them.
  void start(std::string_view name) {
    // For example, in <si><r><t>ab</t></r><rPh><t>x</t></rPh></si> only "ab" is kept.
    if (name == "rPh") ++phonetic_;
    if (name == "t" && phonetic_ == 0) in_t_ = true;
  }
  void end(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") in_t_ = false;
  }
  // Appends, since expat may split one <t> into several pieces.
  void text(std::string_view s) {
    if (in_t_) value_.append(s);
  }
  // Returns the text and resets all state, so the same object can collect the next item even if
  // the last one ended inside an rPh.
  std::string take() {
    in_t_ = false;
    phonetic_ = 0;
    return std::exchange(value_, {});
  }

 private:
  std::string value_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

// Collects the shared strings in index order, which is the order of the "s" cell values, under a
// memory budget.
class shared_strings_handler : public xml_handler {
 public:
  explicit shared_strings_handler(std::uint64_t max_bytes) : left_(max_bytes) {}
  void start(std::string_view name, const XML_Char**) override {
    // Starting a new <si> discards any text left over from an unfinished item.
    if (name == "si") {
      in_item_ = true;
      // Called only to reset; the returned text is dropped.
      item_.take();
    } else if (in_item_) {
      item_.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      in_item_ = false;
      strings.push_back(item_.take());
      // A table of tiny strings costs far more in memory than in XML: it has its own budget.
      const std::uint64_t cost = sizeof(std::string) + strings.back().size();
      // Example: where sizeof(std::string) is 32, a million one-character strings cost about 33 MB
      // against a budget, though their XML is only a few MB.
      if (cost > left_)
        throw bad_file{"the shared strings need more than " + std::to_string(max_bytes_) +
                       " bytes of memory"};
      // Cannot underflow, because the cost was checked against what is left.
      left_ -= cost;
    } else if (in_item_) {
      item_.end(name);
    }
  }
  void text(std::string_view s) override {
    if (in_item_) item_.text(s);
  }
  std::vector<std::string> strings;

 private:
  string_item item_;
  bool in_item_ = false;
  std::uint64_t left_;
  // Declared after left_, so it is initialised from the full budget and keeps it for the message.
  std::uint64_t max_bytes_ = left_;
};

// ---- styles.xml: number formats only ----------------------------------------------------------

struct cell_style {
  // Zero is treated as no format: end_cell then sets none on the cell.
  std::uint32_t number_format = 0;  // index into the workbook's number formats
  // Set when the xf names a non-zero font, fill or border, or has alignment or protection. Such a
  // cell reports a loss of cell styles.
  bool more_than_a_number_format = false;
};

// Builds the cell styles in cellXfs order, so a cell's s attribute indexes styles directly. Each
// format code is registered with the workbook as it is met.
class styles_handler : public xml_handler {
 public:
  explicit styles_handler(workbook& book) : book_(book) {}
  void start(std::string_view name, const XML_Char** attributes) override {
    // Custom formats only take effect for xf elements parsed after them. A numFmtId that is
    // defined only later falls back to the built-in lookup.
    if (name == "numFmt") {
      const char* id = attribute(attributes, "numFmtId");
      const char* code = attribute(attributes, "formatCode");
      // A repeated numFmtId keeps the last code.
      if (id && code) custom_.insert_or_assign(number(id), code);
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      // Only xf inside cellXfs is read. The xf elements of cellStyleXfs never reach this branch.
      in_xf_ = true;
      xf_ = {};
      const char* format = attribute(attributes, "numFmtId");
      // A missing numFmtId means 0.
      const std::uint32_t id = format ? number(format) : 0;
      // A custom definition wins over a built-in one with the same id. An id that is neither
      // leaves number_format at 0.
      if (auto found = custom_.find(id); found != custom_.end())
        xf_.number_format = book_.number_format_index(found->second);
      else if (auto code = builtin_number_format(id))
        xf_.number_format = book_.number_format_index(*code);
      // An index of 0 is the default font, fill or border, so only a non-zero one counts as
      // styling.
      for (const char* other : {"fontId", "fillId", "borderId"})
        if (const char* v = attribute(attributes, other); v && number(v) != 0)
          xf_.more_than_a_number_format = true;
    } else if (in_xf_ && (name == "alignment" || name == "protection")) {
      // The alignment and protection children of the current xf.
      xf_.more_than_a_number_format = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
    if (name == "xf" && in_xf_) {
      in_xf_ = false;
      // Pushed at the end of the xf so that its children have been seen.
      styles.push_back(xf_);
    }
  }
  std::vector<cell_style> styles;

 private:
  // Returns 0 for text that does not begin with digits. from_chars stops at the first non-digit,
  // so "12x" gives 12.
  static std::uint32_t number(const char* text) {
    std::uint32_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
  }
  workbook& book_;
  // numFmtId to format code, filled from the numFmts section.
  std::map<std::uint32_t, std::string> custom_;
  bool in_cell_xfs_ = false;
  bool in_xf_ = false;
  cell_style xf_;
};

// ---- a worksheet ------------------------------------------------------------------------------

// "B7" (upper-case letters, then digits); nullopt for anything else or a cell past the grid.
std::optional<cell_ref> parse_cell_name(std::string_view text) {
  // Only upper-case letters count, so "b7" and "$B$7" are refused.
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  // Refuses text with no letters, with more than three letters, or with letters and no digits.
  if (letters == 0 || letters > 3 || letters == text.size()) return std::nullopt;
  // The letters are turned into a column by parse_column_letters. A failure there is caught below
  // with the row checks.
  auto column = parse_column_letters(text.substr(0, letters));
  int row = 0;
  auto digits = text.substr(letters);
  // The digits must fill the rest of the text and form a row from 1 to max_rows. Signs, spaces and
  // overflow all give nullopt.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (!column || ec != std::errc{} || end != digits.data() + digits.size() || row < 1 ||
      row > max_rows)
    return std::nullopt;
  return cell_ref{row, *column};
}

// Streams one worksheet part into its sheet. It tracks the depth and whether parsing is inside
// sheetData, a row or a cell, and records sheet features that would be lost.
class sheet_handler : public xml_handler {
 public:
  sheet_handler(worksheet& sheet, const std::vector<std::string>& strings,
                const std::vector<cell_style>& styles, loss_list& losses)
      : sheet_(sheet), strings_(strings), styles_(styles), losses_(losses) {}

  void start(std::string_view name, const XML_Char** attributes) override {
    // The worksheet root is at depth 1, so its direct children are at depth 2.
    ++depth_;
    // Inside a cell, every element is handled here and returns, so nothing in a cell reaches the
    // sheet-level branches below.
    if (in_cell_) {
      if (name == "v") {
        in_v_ = true;
      } else if (name == "f") {
        in_f_ = true;
        has_formula_ = true;
        if (const char* t = attribute(attributes, "t")) {
          std::string_view kind(t);
          if (kind == "shared") losses_.add("shared formulas");
          if (kind == "array") losses_.add("array formulas");
          if (kind == "dataTable") losses_.add("data tables");
        }
      } else if (name == "is") {
        in_is_ = true;
      } else if (in_is_) {
        inline_.start(name);
      }
      // The return also skips the sheet-level checks for elements nested inside a cell.
      return;
    }
    // A c counts only inside a row, and a row only inside sheetData, so stray elements of those
    // names elsewhere are ignored.
    if (name == "c" && in_row_) {
      start_cell(attributes);
    } else if (name == "row" && in_data_) {
      start_row(attributes);
    } else if (name == "sheetData") {
      in_data_ = true;
    } else if (depth_ == 2) {
      // Only direct children of the worksheet are looked up in the table of losses.
      sheet_element(name);
    } else if (name == "pane") {
      // A pane or tabColor is nested deeper (in a sheet view or the sheet properties), so it is
      // matched at any depth outside the cells.
      losses_.add("frozen or split panes");
    } else if (name == "tabColor") {
      losses_.add("tab colours");
    }
  }

  void end(std::string_view name) override {
    --depth_;
    if (in_cell_) {
      if (name == "c") {
        end_cell();
      } else if (name == "v") {
        in_v_ = false;
      } else if (name == "f") {
        in_f_ = false;
      } else if (name == "is") {
        in_is_ = false;
      } else if (in_is_) {
        inline_.end(name);
      }
      return;
    }
    // The depth is already reduced above. These resets pair with the starts for row and sheetData.
    if (name == "row") in_row_ = false;
    if (name == "sheetData") in_data_ = false;
  }

  // Text goes to at most one target, chosen by the element that is open. Whitespace between
  // elements is dropped because no target is open then.
  void text(std::string_view s) override {
    if (in_v_)
      value_.append(s);
    else if (in_f_)
      formula_.append(s);
    else if (in_is_)
      inline_.text(s);
  }

 private:
  // Each listed element adds its kind. Several elements map to one kind, and the loss list reports
  // that kind once.
  void sheet_element(std::string_view name) {
    static const std::pair<std::string_view, std::string_view> kinds[] = {
        {"mergeCells", "merged cells"},
        {"hyperlinks", "hyperlinks"},
        {"conditionalFormatting", "conditional formatting"},
        {"dataValidations", "data validation"},
        {"autoFilter", "filters"},
        {"sortState", "filters"},
        {"sheetProtection", "sheet protection"},
        {"protectedRanges", "sheet protection"},
        {"cols", "column widths and formats"},
        {"scenarios", "scenarios"},
        {"dataConsolidate", "data consolidation"},
        {"customSheetViews", "custom views"},
        {"oleObjects", "embedded objects"},
        {"controls", "form controls"},
        {"picture", "pictures"},
        {"rowBreaks", "page breaks"},
        {"colBreaks", "page breaks"},
        {"extLst", "extensions"},
        {"smartTags", "smart tags"},
        {"cellWatches", "cell watches"},
        {"webPublishItems", "web publishing"},
    };
    // Every entry is compared even after a match. All element names in the table differ, so at
    // most one adds.
    for (auto [element, kind] : kinds)
      if (name == element) losses_.add(std::string(kind));
  }

  void start_row(const XML_Char** attributes) {
    in_row_ = true;
    // A row without r is numbered one past the previous row, so the first such row is row 1.
    int row = row_ + 1;
    if (const char* r = attribute(attributes, "r")) {
      std::string_view text(r);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), row);
      // A number too large for int is mapped past the grid, so it reaches the past-the-last-row
      // error and not the "not a row number" one.
      if (ec == std::errc::result_out_of_range)
        row = max_rows + 1;
      else if (ec != std::errc{} || end != text.data() + text.size() || row < 1)
        throw bad_file{"the row number '" + std::string(text) + "' is not a row number"};
    }
    // Rows need not be ascending. Only their range is checked.
    if (row > max_rows)
      throw bad_file{"row " + std::to_string(row) + " is past the last row " +
                     std::to_string(max_rows)};
    row_ = row;
    column_ = 0;
    // Any value other than "0" counts, so "1" and "true" both report a loss.
    const char* custom_height = attribute(attributes, "customHeight");
    const char* custom_format = attribute(attributes, "customFormat");
    if ((custom_height && std::string_view(custom_height) != "0") ||
        (custom_format && std::string_view(custom_format) != "0"))
      losses_.add("row heights and formats");
  }

  // Resets all per-cell state before anything is read, because end_cell relies on it for cells
  // that have no v, f or is.
  void start_cell(const XML_Char** attributes) {
    in_cell_ = true;
    value_.clear();
    formula_.clear();
    has_formula_ = false;
    inline_.take();
    // Without r, the cell is the next column after the previous cell of the row. After A3, a cell
    // with no r is B3.
    cell_ref where{row_, column_ + 1};
    if (const char* r = attribute(attributes, "r")) {
      auto parsed = parse_cell_name(r);
      if (!parsed)
        throw bad_file{"the cell reference '" + std::string(r) +
                       "' is malformed or past column XFD or row 1048576"};
      // An explicit reference must be in the current row. A cell reference is not allowed to move
      // the cell to another row.
      if (parsed->row != row_)
        throw bad_file{"the cell " + std::string(r) + " lies outside its row " +
                       std::to_string(row_)};
      where = *parsed;
    } else if (where.column > max_columns) {
      throw bad_file{"a cell of row " + std::to_string(row_) + " lies past column XFD"};
    }
    // column_ follows this cell, so a later cell without r continues from it.
    where_ = where;
    column_ = where.column;
    const char* t = attribute(attributes, "t");
    // A cell without a t attribute is a number.
    type_.assign(t ? t : "n");
    style_ = 0;
    // Without s the style is 0, the default.
    if (const char* s = attribute(attributes, "s")) {
      std::string_view text(s);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), style_);
      // With no styles part, read_package supplies a single default style, so then only s="0" is
      // accepted.
      if (ec != std::errc{} || end != text.data() + text.size() || style_ >= styles_.size())
        throw bad_file{"the cell " + cell_name(where) + " names a style that does not exist"};
    }
  }

  // Turns the collected v, f and is text into one value, by the cell's type, and stores it with
  // its formula and number format.
  void end_cell() {
    // Clears every in-cell flag, so text after the cell cannot go to its buffers.
    in_cell_ = in_v_ = in_f_ = in_is_ = false;
    cell_value value;
    auto at = [this] { return cell_name(where_); };
    std::optional<cell_error> error_formula;
    // A formula such as "#N/A" or "=#DIV/0!" is taken as an error value and not kept as a formula.
    if (has_formula_)
      error_formula =
          cell_error_from_text(formula_.starts_with('=') ? formula_.substr(1) : formula_);
    if (error_formula) {
      // An error value written as a formula of its own (as libxlsxwriter writes them).
      has_formula_ = false;
      value = cell_value::of_error(*error_formula);
    } else if (type_ == "inlineStr") {
      // An inline string's text comes from is, not from v.
      value = cell_value::of_text(inline_.take());
    } else if (value_.empty()) {
      // No value: an empty (formatted) cell, or a formula not yet calculated.
    } else if (type_ == "n") {
      // from_chars must consume the whole value. "1e3" is accepted and " 1" is refused.
      double number = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), number);
      if (ec != std::errc{} || end != value_.data() + value_.size())
        throw bad_file{"the cell " + at() + " holds '" + value_ + "', which is not a number"};
      if (!has_formula_ && style_ == 0) {
        // The common cell, a plain number, goes straight into its slot.
        sheet_.set_number(where_, number);
        return;
      }
      value = cell_value::of_number(number);
    } else if (type_ == "s") {
      // The index must be within the shared strings. A cell that names string 5 of 5 strings is
      // refused.
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (ec != std::errc{} || end != value_.data() + value_.size() || index >= strings_.size())
        throw bad_file{"the cell " + at() + " names shared string " + value_ + " of " +
                       std::to_string(strings_.size())};
      value = cell_value::of_text(strings_[index]);
    } else if (type_ == "str" || type_ == "d") {
      // "d" is an ISO 8601 date as text; it stays that text.
      value = cell_value::of_text(value_);
    } else if (type_ == "b") {
      // Only "0" and "1" are accepted. Text such as "true" is refused.
      if (value_ != "0" && value_ != "1")
        throw bad_file{"the cell " + at() + " holds '" + value_ + "', which is not a boolean"};
      value = cell_value::of_boolean(value_ == "1");
    } else if (type_ == "e") {
      // cell_error_from_text maps texts such as "#REF!" to this spreadsheet's errors.
      std::optional<cell_error> error = cell_error_from_text(value_);
      // An error value this spreadsheet does not have keeps its text.
      value = error ? cell_value::of_error(*error) : cell_value::of_text(value_);
    } else {
      throw bad_file{"the cell " + at() + " has the unknown type '" + type_ + "'"};
    }
    try {
      // An empty value (no v, or a v left empty) sets nothing, but the formula and format below
      // are still applied.
      if (!value.empty()) sheet_.set_cell(where_, value);
    } catch (const sheet_error& e) {
      throw bad_file{e.description()};
    }
    // The master of a shared formula carries its text; the others of its group keep their values.
    if (has_formula_ && !formula_.empty()) sheet_.set_formula(where_, formula_);
    // Style 0 is the default, and the fast path for plain numbers above never reaches here.
    if (style_ != 0) {
      const cell_style& style = styles_[style_];
      // The index was checked in start_cell, so styles_[style_] is within the vector.
      if (style.more_than_a_number_format)
        losses_.add("cell styles (fonts, fills, borders, alignment)");
      // Only the number format is kept from a style. Fonts, fills and borders are only reported as
      // a loss.
      if (style.number_format != 0) sheet_.set_number_format(where_, style.number_format);
    }
  }

  worksheet& sheet_;
  const std::vector<std::string>& strings_;
  const std::vector<cell_style>& styles_;
  loss_list& losses_;
  // Raised and lowered for every element, in the cell branches as well, so depth_ stays in step.
  int depth_ = 0;
  bool in_data_ = false, in_row_ = false, in_cell_ = false;
  bool in_v_ = false, in_f_ = false, in_is_ = false, has_formula_ = false;
  // The row and column of the last row and cell seen. They number cells that have no r.
  int row_ = 0, column_ = 0;
  cell_ref where_;
  std::string type_;
  // Already checked to index styles_, from the cell's s attribute.
  std::size_t style_ = 0;
  std::string value_, formula_;
  string_item inline_;
};

// ---- the whole file ---------------------------------------------------------------------------

// ---- the host's custom XML part ---------------------------------------------------------------

class host_data_handler : public xml_handler {
 public:
  // Only the document element is examined: depth_ is 0 only for the first start, and it is raised
  // on every start.
  void start(std::string_view name, const XML_Char** attributes) override {
    // The element's name is compared without its prefix, as for every other part.
    if (depth_++ != 0 || name != host_data_element) return;
    const char* ns = attribute(attributes, "xmlns");
    // The xmlns attribute is the default namespace declaration. A root of the same name in another
    // namespace leaves ours false.
    if (!ns || ns != host_data_namespace) return;
    ours = true;
    const char* v = attribute(attributes, "version");
    // A missing or non-numeric version gives 0, which read_host_data refuses.
    version = v ? std::atoi(v) : 0;
  }
  void end(std::string_view) override { --depth_; }
  // Only text directly inside the root (depth 1) is collected, and it may come in several pieces.
  void text(std::string_view t) override {
    if (ours && depth_ == 1) base64.append(t);
  }
  bool ours = false;
  int version = 0;
  std::string base64;

 private:
  int depth_ = 0;
};

// Takes the host's bytes from the first custom XML part of ours; other custom parts are left.
void read_host_data(const package& pkg, xlsx_contents& out) {
  // Items are tried in archive order, and the first part of ours ends the search.
  for (const std::string& name : pkg.names()) {
    // The customXml/itemProps parts describe items rather than hold one, so they are skipped.
    if (!name.starts_with("customXml/item") || !name.ends_with(".xml") ||
        name.starts_with("customXml/itemProps"))
      continue;
    host_data_handler handler;
    try {
      pkg.parse(name, handler);
    } catch (const bad_file& e) {
      // Another program's damaged part is no concern of ours; ours cut short is.
      if (!handler.ours) continue;
      // A problem is recorded and the function returns. The workbook itself still loads, without
      // the stored settings.
      out.host_data_problem = "the part '" + name + "' is damaged (" + e.reason + ")";
      return;
    }
    // Another program's item is left in place and the search goes on.
    if (!handler.ours) continue;
    // Versions from 1 to host_data_version are read. A newer version is reported, not guessed at.
    if (handler.version < 1 || handler.version > host_data_version) {
      out.host_data_problem = "the stored settings are of format version " +
                              std::to_string(handler.version) +
                              ", which this program does not know";
      return;
    }
    // base64_decode gives nothing for text that is not base64, which is reported as damage.
    auto bytes = base64_decode(handler.base64);
    if (!bytes) {
      out.host_data_problem = "the stored settings are damaged (not base64)";
      return;
    }
    // The decoded bytes are handed over to the workbook.
    out.book->set_host_data(std::move(*bytes));
    return;
  }
}

// Fails by throwing bad_file. The steps run in a fixed order: shared strings and styles are read
// before any sheet, because sheet_handler holds references to both.
xlsx_contents read_package(zip_t* archive, const xlsx_read_options& options) {
  package pkg(archive, options);
  // Filled by every stage and taken only at the end.
  loss_list losses;

  // The workbook part is the package's office document.
  std::string workbook_part;
  // The root relationships are read from "_rels/.rels". When several are officeDocument, the one
  // whose Id sorts last wins, since each match overwrites.
  for (const auto& [id, rel] : read_relationships(pkg, ""))
    if (rel.type == "officeDocument") workbook_part = rel.target;
  // Falls back to the usual name when the root relationships lack one.
  if (workbook_part.empty() && pkg.has("xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty() || !pkg.has(workbook_part))
    throw bad_file{"the file holds no workbook"};

  workbook_handler book_xml(losses);
  // The workbook's sheet list, active tab and workbook-level losses.
  pkg.parse(workbook_part, book_xml);
  if (book_xml.sheets.empty()) throw bad_file{"the workbook lists no sheet"};
  // Resolved against the workbook's folder, so "worksheets/sheet1.xml" from "xl/workbook.xml" is
  // "xl/worksheets/sheet1.xml".
  const auto rels = read_relationships(pkg, workbook_part);

  xlsx_contents out;
  // The book starts empty, and sheets are appended in the workbook's order.
  out.book = workbook::without_sheets();
  workbook& book = *out.book;

  std::vector<std::string> strings;
  std::vector<cell_style> styles;
  // A relationship whose target is missing is skipped here rather than failing the file. When
  // there are several of a type, the last one in Id order wins.
  for (const auto& [id, rel] : rels) {
    if (rel.type == "sharedStrings" && pkg.has(rel.target)) {
      shared_strings_handler handler(options.max_shared_string_bytes);
      pkg.parse(rel.target, handler);
      strings = std::move(handler.strings);
    } else if (rel.type == "styles" && pkg.has(rel.target)) {
      styles_handler handler(book);
      pkg.parse(rel.target, handler);
      styles = std::move(handler.styles);
    }
  }
  // Gives index 0 a default style, so that cells without s, or with s="0", pass start_cell's
  // check.
  if (styles.empty()) styles.push_back({});

  // Each sheet needs its relationship in the workbook's relationships. A sheet without one fails
  // the whole file.
  for (const sheet_entry& entry : book_xml.sheets) {
    auto rel = rels.find(entry.relationship_id);
    if (rel == rels.end())
      throw bad_file{"the sheet '" + entry.name + "' has no part in the package"};
    // Hidden sheets are loaded, but the hidden state is only reported as a loss.
    if (entry.hidden) losses.add("hidden sheets");
    std::shared_ptr<sheet> added;
    try {
      // Any type other than worksheet is appended as a chart sheet, so tab positions stay the same
      // for activeTab.
      added = book.append(
          rel->second.type == "worksheet" ? sheet_kind::worksheet : sheet_kind::chart, entry.name);
    } catch (const sheet_error& e) {
      throw bad_file{"the sheet name '" + entry.name + "' is refused: " + e.description()};
    }
    // Only worksheets are parsed. Other sheets stay empty, and their type is reported.
    if (rel->second.type != "worksheet") {
      // "chartsheet" is reported as "charts"; any other type gets an "s", for example
      // "dialogsheet" becomes "dialogsheets".
      losses.add(rel->second.type == "chartsheet" ? "charts" : rel->second.type + "s");
      continue;
    }
    // Safe because the sheet was appended as a worksheet just above.
    sheet_handler handler(static_cast<worksheet&>(*added), strings, styles, losses);
    // The error is prefixed with the sheet's name, so the message says which sheet failed.
    try {
      pkg.parse(rel->second.target, handler);
    } catch (const bad_file& e) {
      throw bad_file{"the sheet '" + entry.name + "': " + e.reason};
    }
  }
  // A workbook of chart sheets only is refused.
  if (book.worksheet_count() == 0) throw bad_file{"the workbook holds no worksheet"};
  // The saved tab counts all sheets. An index past the end opens the first sheet.
  if (book_xml.active_tab < book.sheet_count())
    book.activate(*book.sheet_at(book_xml.active_tab));
  else
    book.activate(*book.sheet_at(0));

  // Runs after all sheets are read. Its problems go into out and never fail the read.
  read_host_data(pkg, out);
  // Runs last, on every entry name in the archive.
  list_part_losses(pkg.names(), losses);
  out.unsupported = losses.take();
  return out;
}

// Every failure to read leaves through this one sheet_error form, with the file's name and a
// closing full stop.
[[noreturn]] void cannot_read(const std::string& name, const std::string& reason) {
  throw sheet_error(error_code::application, "Cannot read '" + name + "': " + reason + ".");
}

// The codes that a user most often meets get their own words. Every other code uses libzip's text
// for it.
std::string zip_open_problem(int code) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return "it is not an .xlsx file (not a zip archive)";
    case ZIP_ER_INCONS:
      return "the file is truncated or damaged (zip archive inconsistent)";
    case ZIP_ER_NOENT:
      return "no such file";
    // A temporary libzip error is built from the bare code only to get its message, and is freed
    // afterwards.
    default: {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return text;
    }
  }
}

// Any other exception, such as bad_alloc or a sheet_error, passes through unchanged.
xlsx_contents read_checked(zip_t* archive, const std::string& name,
                           const xlsx_read_options& options) {
  // read_package's package takes the archive, so it is closed on every path out of this call.
  try {
    return read_package(archive, options);
  } catch (const bad_file& e) {
    cannot_read(name, e.reason);
  }
}

}  // namespace

// Reads the file at path. A missing file reaches zip_open and is reported by its ZIP_ER_NOENT
// text.
xlsx_contents read_xlsx(const std::filesystem::path& path, const xlsx_read_options& options) {
  // Opening a FIFO would wait for a writer; a device or a folder is no workbook either.
  std::error_code ec;
  // When exists itself fails, ec is set and the check is skipped, so zip_open reports the problem.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
    cannot_read(path.string(), "it is not a regular file");
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency on opening, so a truncated file
  // fails here with ZIP_ER_INCONS.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) cannot_read(path.string(), zip_open_problem(code));
  return read_checked(archive, path.string(), options);
}

xlsx_contents read_xlsx_bytes(std::string_view bytes, const std::string& name,
                              const xlsx_read_options& options) {
  // Must be freed with zip_error_fini on every path, as each branch below does.
  zip_error_t error;
  zip_error_init(&error);
  // freep 0 means libzip does not free bytes. They must stay valid until read_checked returns,
  // which this call ensures.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  // On success the archive owns the source. On failure the source is still the caller's, and is
  // freed below.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  // The error code is taken before the error is freed, because zip_open_problem needs it
  // afterwards.
  if (!archive) {
    const int code = zip_error_code_zip(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    cannot_read(name, zip_open_problem(code));
  }
  zip_error_fini(&error);
  // Reports failures under the name the caller gives, since the bytes have no path of their own.
  return read_checked(archive, name, options);
}

}  // namespace kn::spreadsheet
