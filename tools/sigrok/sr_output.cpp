#include "tools/sigrok/sr_output.h"

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <variant>
#include <sys/time.h>

#include "platform/sys/pending_file.h"

namespace kn::sigrok {
namespace {

// The bytes of samples handed to the output module at a time: the module adds each packet to the
// archive as a file of its own, opening and closing the archive again, so few large ones.
constexpr std::size_t chunk_bytes = std::size_t{32} << 20;

// libsigrok's messages while a session is written: errors kept for the failure's text, the rest
// dropped (a command line prints its own).
struct log_capture {
  std::string last_error;
};
int capture_log(void* data, int level, const char* format, va_list args) {
  if (level > SR_LOG_ERR || data == nullptr) return SR_OK;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  static_cast<log_capture*>(data)->last_error = text;
  return SR_OK;
}

// libsigrok's context, made once for the process. Its user devices have no public free: they are
// kept here, reachable, for the life of the process (a few names each).
struct library {
  library() {
    if (sr_init(&context) != SR_OK) throw sr_error("libsigrok could not be started");
  }
  sr_context* context = nullptr;
  std::vector<sr_dev_inst*> devices;
  std::mutex lock;  // one session is written at a time: the log capture is process-wide
};
library& sigrok_library() {
  static library lib;
  return lib;
}

std::string error_text(int code, const log_capture& log) {
  std::string text = log.last_error.empty() ? sr_strerror(code) : log.last_error;
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

// The output module's instance, freed on every path.
struct output_closer {
  void operator()(const sr_output* o) const { sr_output_free(o); }
};

// The samplerate of an evenly stepping time axis over rows, or 0.
std::uint64_t even_rate(const typed_column& seconds, std::size_t rows) {
  if (rows < 2) return 0;
  const auto& t = seconds.as<double>();
  const double step = (t[rows - 1] - t[0]) / static_cast<double>(rows - 1);
  if (!(step > 0) || !std::isfinite(step)) return 0;
  for (std::size_t r = 1; r < rows; ++r)
    if (std::abs(t[r] - t[0] - static_cast<double>(r) * step) > step * 1e-6) return 0;
  const double rate = std::nearbyint(1 / step);
  return rate >= 1 && rate < 1.8e19 ? static_cast<std::uint64_t>(rate) : 0;
}

struct planned_label {
  const label* source;
  int width;
  std::size_t first_channel;
};

}  // namespace

std::vector<std::string> channel_names(const std::string& name, int width) {
  if (width <= 1) return {name};
  std::vector<std::string> names;
  for (int b = 0; b < width; ++b) names.push_back(name + "[" + std::to_string(b) + "]");
  return names;
}

session_summary write_session(const std::filesystem::path& path, const std::vector<label>& labels,
                              const vcd::time_axis& time) {
  session_summary summary;
  std::vector<planned_label> plan;
  std::vector<std::string> label_names;
  std::size_t rows = 0;
  for (const label& l : labels) {
    if (!l.values) throw sr_error("The label '" + l.name + "' has no values");
    if (l.values->type() == element_type::r8) {
      summary.left_out.push_back(l.name);
      continue;
    }
    plan.push_back({&l, vcd::wire_width(l), 0});
    label_names.push_back(l.name);
    rows = std::max(rows, l.values->size());
  }
  // Two labels of one name keep channels of their own: DATA, DATA_2, as the dump names them.
  std::vector<std::string> names;
  label_names = vcd::distinct_names(label_names);
  for (std::size_t k = 0; k < plan.size(); ++k) {
    plan[k].first_channel = names.size();
    for (auto& channel : channel_names(label_names[k], plan[k].width))
      names.push_back(std::move(channel));
  }
  if (plan.empty())
    throw sr_error("No label holds logic values for a session file (analog labels are left out)");
  summary.channels = names.size();
  if (names.size() > 8 * std::size_t{0xFFFF})
    throw sr_error("The labels make " + std::to_string(names.size()) +
                   " channels, more than a session file holds");
  if (time.seconds) {
    if (time.seconds->type() != element_type::r8 || time.seconds->size() < rows)
      throw sr_error("The time axis is not in seconds or has fewer rows than the labels");
    summary.samplerate = even_rate(*time.seconds, rows);
    summary.uneven_times = summary.samplerate == 0 && rows >= 2;
    if (summary.samplerate == 0) summary.samplerate = 1;
  }

  library& lib = sigrok_library();
  const std::lock_guard hold(lib.lock);
  log_capture log;
  sr_log_callback_set(capture_log, &log);
  struct restore_log {
    ~restore_log() { sr_log_callback_set(capture_log, nullptr); }
  } restore;

  sr_dev_inst* device = sr_dev_inst_user_new("knlumen", "acquisition", "");
  lib.devices.push_back(device);
  for (std::size_t c = 0; c < names.size(); ++c)
    sr_dev_inst_channel_add(device, static_cast<int>(c), SR_CHANNEL_LOGIC, names[c].c_str());

  sys::pending_file pending(path);
  char module_id[] = "srzip";
  const sr_output_module* module = sr_output_find(module_id);
  if (!module) pending.fail("libsigrok has no srzip output module");
  // The module makes the archive itself: the file beside the target must not exist yet.
  std::remove(pending.temp_path().c_str());
  // The module takes the file's name beside its options (it has none of its own).
  std::unique_ptr<const sr_output, output_closer> output(
      sr_output_new(module, nullptr, device, pending.temp_path().c_str()));
  if (!output) pending.fail(error_text(SR_ERR, log));

  auto send = [&](std::uint16_t type, const void* payload) {
    const sr_datafeed_packet packet{type, payload};
    GString* text = nullptr;
    const int rc = sr_output_send(output.get(), &packet, &text);
    if (text) g_string_free(text, TRUE);
    if (rc != SR_OK) pending.fail(error_text(rc, log));
  };

  sr_datafeed_header header{};
  header.feed_version = 1;
  gettimeofday(&header.starttime, nullptr);
  send(SR_DF_HEADER, &header);
  sr_config rate{SR_CONF_SAMPLERATE, g_variant_ref_sink(g_variant_new_uint64(summary.samplerate))};
  GSList* config = g_slist_append(nullptr, &rate);
  sr_datafeed_meta meta{config};
  send(SR_DF_META, &meta);
  g_slist_free(config);
  g_variant_unref(rate.data);

  // Each sample: the channels' bits, channel c at bit c % 8 of byte c / 8. A label's bits go in
  // with one wide OR at its first byte; the block's slack takes the bytes past the last sample.
  const std::size_t unit = (names.size() + 7) / 8;
  const std::size_t chunk_rows = std::max<std::size_t>(1, std::min(rows, chunk_bytes / unit));
  std::vector<std::uint8_t> block(chunk_rows * unit + 16);
  for (std::size_t first = 0; first < rows; first += chunk_rows) {
    const std::size_t count = std::min(chunk_rows, rows - first);
    std::fill(block.begin(), block.end(), 0);
    for (const planned_label& p : plan) {
      const typed_column& column = *p.source->values;
      const unsigned shift = p.first_channel % 8;
      const std::uint64_t mask =
          p.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << p.width) - 1;
      std::uint8_t* at = block.data() + p.first_channel / 8;
      // A column shorter than the others reads 0 after its last value.
      const std::size_t have = column.size() > first ? std::min(count, column.size() - first) : 0;
      auto put = [&]<class Wide>(Wide, auto&& bits_at) {
        for (std::size_t i = 0; i < have; ++i, at += unit) {
          const Wide bits = static_cast<Wide>(bits_at(first + i) & mask) << shift;
          Wide now;
          std::memcpy(&now, at, sizeof now);
          now |= bits;
          std::memcpy(at, &now, sizeof now);
        }
      };
      auto fill = [&](auto&& bits_at) {
        if (shift + static_cast<unsigned>(p.width) <= 64)
          put(std::uint64_t{}, bits_at);
        else
          put((unsigned __int128){}, bits_at);
      };
      std::visit(
          [&](const auto& values) {
            using T = typename std::decay_t<decltype(values)>::value_type;
            if constexpr (std::is_integral_v<T>) {
              fill([&](std::size_t r) {
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(values[r]));
              });
            } else {
              fill([&](std::size_t r) {
                std::uint64_t bits = 0;
                if (!vcd::value_bits(column, r, bits))
                  throw sr_error("The value '" + column.as<std::string>()[r] + "' of the label '" +
                                 p.source->name + "' at row " + std::to_string(r) +
                                 " is not a number");
                return bits;
              });
            }
          },
          column.values());
    }
    sr_datafeed_logic logic{count * unit, static_cast<std::uint16_t>(unit), block.data()};
    send(SR_DF_LOGIC, &logic);
  }
  send(SR_DF_END, nullptr);
  output.reset();
  pending.commit();
  return summary;
}

}  // namespace kn::sigrok
