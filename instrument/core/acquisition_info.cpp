/*
 * Parses the text reply that describes an acquisition: a head of run id, state range and time
 * range, a label count, one line per label and an optional spacing line. parse_label_line decides
 * each label's value type and width from its description. parse_acquisition_info then adds the
 * spacing to every label's width through add_label_spacing. Failures come back as result errors
 * whose text names the offending line or problem.
 */
#include "instrument/core/acquisition_info.h"

#include <limits>

#include "instrument/core/messages.h"
#include "instrument/core/number_text.h"

namespace kn::inst {

namespace {

error_info malformed_label(std::string_view line, std::string_view problem) {
  std::string text("Malformed label line '");
  text += line;
  text += "': ";
  text += problem;
  return failure(std::move(text));
}

error_info malformed_reply(std::string_view problem) {
  return failure("Malformed acquisition information: " + std::string(problem));
}

}  // namespace

std::int32_t label_info::byte_size() const {
  std::int64_t bits = bit_size;
  // Computed in 64 bits, so adding 7 cannot overflow. For example, 12 bits give (12 + 7) / 8 = 2
  // bytes, while a negative size is divided towards zero: -12 gives -1.
  return static_cast<std::int32_t>(bits >= 0 ? (bits + 7) / 8 : -((-bits) / 8));
}

result<label_info> parse_label_line(std::string_view line) {
  std::size_t open = line.find('"');
  // close stays npos when there is no opening quote, so a single test covers a missing first or
  // second quote.
  std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  if (close == std::string_view::npos) {
    return malformed_label(line, "the name is not in double quotes");
  }
  label_info label;
  label.name = line.substr(open + 1, close - open - 1);
  std::string_view description = skip_blanks(line.substr(close + 1));

  std::int32_t size = 0;
  std::string word;
  // This first scan only reads the width and the unit word; the branches below scan the same text
  // again with a fuller pattern.
  if (scan(description, "%ld %s", {&size, &word}) != 2) {
    return malformed_label(line, "no width and unit after the name");
  }
  if (size < 0) return malformed_label(line, "a negative width");
  if (word == "bits") {
    std::string kind;
    if (scan(description, "%ld bits %s", {&size, &kind}) != 2) {
      return malformed_label(line, "no value type after the width");
    }
    label.bit_size = size;
    if (kind == "signed") {
      // A signed label becomes a time value when "timescale" appears anywhere in its description
      // after the name.
      label.value_type = description.find("timescale") != std::string_view::npos
                             ? KNValueTypeTime
                             : KNValueTypeSignedInteger;
    } else if (kind == "unsigned") {
      label.value_type = KNValueTypeUnsignedInteger;
    } else {
      // Any kind other than "signed" or "unsigned" is taken as analog, and the description must
      // then carry yincrement and yorigin.
      label.value_type = KNValueTypeAnalog;
      if (scan(description, "%ld bits yincrement %le (volts/bit) yorigin %le",
               {&size, &label.y_increment, &label.y_origin}) != 3) {
        return malformed_label(line, "no yincrement and yorigin for an analog label");
      }
    }
    return label;
  }
  if (scan(description, "%ld characters format %s", {&size, &label.string_format}) != 2) {
    return malformed_label(line, "neither a width in bits nor a character format");
  }
  // Checked before multiplying so that 8 * size stays within 32 bits; for example, 300 characters
  // give 2400 bits.
  if (size > std::numeric_limits<std::int32_t>::max() / 8) {
    return malformed_label(line, "the width is too large");
  }
  label.bit_size = 8 * size;
  label.value_type = KNValueTypeString;
  return label;
}

result<void> add_label_spacing(label_info& label, std::int32_t spaces) {
  // The sum is formed in 64 bits so the range test can catch an overflow; for example, 16 bits
  // with 2 spaces give 32 bits.
  std::int64_t bits = std::int64_t{label.bit_size} + 8 * std::int64_t{spaces};
  if (bits < std::numeric_limits<std::int32_t>::min() ||
      bits > std::numeric_limits<std::int32_t>::max()) {
    return failure("The label '" + label.name + "' is too wide with " + std::to_string(spaces) +
                   " characters between columns");
  }
  label.bit_size = static_cast<std::int32_t>(bits);
  return {};
}

result<std::pair<double, double>> analog_scale_factors(const label_info& label) {
  if (label.value_type != KNValueTypeAnalog) return failure(std::string(kOnlyForAnalog));
  return std::pair{label.y_increment, label.y_origin};
}

result<std::string> string_format(const label_info& label) {
  if (label.value_type != KNValueTypeString) return failure(std::string(kOnlyForString));
  return label.string_format;
}

result<acquisition_info> parse_acquisition_info(std::span<const std::string> lines,
                                                const acquisition_info& previous) {
  if (lines.empty()) {
    return invalid_argument("The acquisition information reply has no lines");
  }
  if (lines.size() < 4) {
    return malformed_reply("the reply has " + std::to_string(lines.size()) +
                           " of its four head lines");
  }
  // Starting from previous means that head fields whose lines do not match keep their earlier
  // values, while the labels are always rebuilt.
  acquisition_info info = previous;
  info.labels.clear();
  scan(lines[0], "Run ID: %ld", {&info.run_id});
  scan(lines[1], "States: %ld..%ld", {&info.start_state, &info.end_state});
  scan(lines[2], "Times: %le..%le", {&info.start_time, &info.end_time});

  std::int32_t count = 0;
  if (scan(lines[3], "%ld labels", {&count}) != 1 || count < 0) {
    return malformed_reply("the line '" + lines[3] + "' does not read \"N labels\"");
  }
  std::size_t available = lines.size() - 4;
  // For example, a reply of 6 lines that announces 3 labels has only 2 label lines and fails here.
  if (static_cast<std::size_t>(count) > available) {
    return malformed_reply(std::to_string(count) + " labels announced, " +
                           std::to_string(available) + " label lines given");
  }
  info.labels.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    auto label = parse_label_line(lines[4 + i]);
    // The first malformed label line ends the parse with its error; no partial list is returned.
    if (!label) return label.error();
    info.labels.push_back(std::move(*label));
  }

  // Reset so that a reply without a spacing line yields zero instead of the spacing in previous.
  info.label_spacing = 0;
  std::size_t spacing_line = 4 + static_cast<std::size_t>(count);
  if (spacing_line < lines.size()) {
    scan(lines[spacing_line], "%d characters between columns", {&info.label_spacing});
    if (info.label_spacing < 0) {
      return malformed_reply("a negative label spacing in '" + lines[spacing_line] + "'");
    }
    // The spacing is added only when a spacing line exists; otherwise labels keep their plain
    // widths.
    for (auto& label : info.labels) {
      auto widened = add_label_spacing(label, info.label_spacing);
      if (!widened) return widened.error();
    }
  }
  return info;
}

}  // namespace kn::inst
