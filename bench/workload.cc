// SPDX-License-Identifier: Apache-2.0
//
// velm-bench-workload: writes benchmark inputs directly, without running the
// ledger tool once per event.
//
//   velm-bench-workload log CARRIER ROOT EVENTS [FORMS [TEXT_BYTES]]
//       A stand-in ledger carrier holding EVENTS events (its verifier made for
//       VELM_PASSPHRASE by the stand-in's own code, its events file written
//       line by line in the stand-in's format, ids chained as the stand-in
//       chains them) and, under ROOT, the blob file of every text that a
//       content.put names. The mix: 35 % content.put and 5 %
//       content.delete at FORMS form addresses, 10 % other verbs at form
//       addresses, and half the rows outside forms/: notes, tasks and
//       near-miss addresses ("forms-archive/…", "Forms/…"), with payloads of
//       16 to 285 random bytes. Prints a summary as "key value" lines:
//       events, log_bytes, forms, live_forms, live_text_bytes,
//       largest_text_bytes.
//   velm-bench-workload bundle DIR FORMS [TEXT_BYTES]
//       DIR/velm-commit.json with FORMS forms, as the page exports it, and
//       for each form i (from 0) DIR/payloads/i.bin, the descriptor payload
//       that commit hands to the ledger tool, and DIR/addresses holding the
//       form addresses, one a line, in the same order.
//
// Texts are about TEXT_BYTES bytes of UTF-8: English and Persian (with the
// zero-width non-joiner U+200C), and in some forms "</script>" and "&".
// Everything is drawn from a fixed seed, so a workload is the same each time
// it is made, except for the verifier's random salt.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "content/content.h"
#include "store/blobstore.h"
#include "tools/velm-standin/carrier.h"
#include "tools/velm-standin/event.h"

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kEnglish[] = {
    "fresh tea by the station, ",
    "commuters from six to nine, ",
    "three cups an hour cover the rent. ",
    "loyalty cards for regulars; ",
    "rainy days need a roof. ",
    "ask the baker about cups.\n",
};
// "We want to sell fresh tea", with U+200C in می‌خواهیم; "notes of the day".
constexpr std::string_view kPersian[] = {
    "می‌خواهیم چای تازه بفروشیم. ",
    "یادداشت‌های روز\n",
    "مشتری‌ها صبح زود می‌آیند، ",
};
constexpr std::string_view kMarkup[] = {"sell </script> stickers & mugs ",
                                        "<b>bold</b> & \"quoted\" "};

// A text of at most size bytes (cut at a character boundary), about size
// when size is large enough for one fragment.
std::string MakeText(Random& rng, std::size_t size, bool with_markup) {
  std::string text;
  while (text.size() < size) {
    std::size_t pick = rng.Below(10);
    std::string_view piece =
        pick < 5   ? kEnglish[rng.Below(std::size(kEnglish))]
        : pick < 9 ? kPersian[rng.Below(std::size(kPersian))]
                   : (with_markup ? kMarkup[rng.Below(std::size(kMarkup))] : kEnglish[0]);
    text += piece;
  }
  std::size_t cut = size;
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    cut--;
  text.resize(cut);
  return text;
}

std::string FormId(std::size_t i) {
  // One form in twenty has a Persian id, to keep non-ASCII ids in the mix.
  if (i % 20 == 7) return fmt::format("طرح-کسب‌وکار-{:04}", i);
  return fmt::format("form-{:04}", i);
}

std::string_view FormType(std::size_t i) { return i % 3 == 0 ? "text/markdown" : "text/plain"; }

int Fail(std::string_view message) {
  velm::base::WriteAll(STDERR_FILENO, fmt::format("velm-bench-workload: {}\n", message));
  return 1;
}

bool ParseCount(const char* text, std::size_t& out) {
  std::string_view s = text;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Appends to a file through a 1 MiB buffer.
class BufferedFile {
 public:
  explicit BufferedFile(velm::base::UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {
    buf_.reserve(kSize + 4096);
  }
  velm::status::Status Add(std::string_view data) {
    buf_ += data;
    written_ += data.size();
    return buf_.size() >= kSize ? Flush() : velm::status::Status();
  }
  velm::status::Status Flush() {
    if (int e = velm::base::WriteAll(fd_.Get(), buf_); e != 0)
      return velm::base::SysError("write", path_, e);
    buf_.clear();
    return {};
  }
  std::uint64_t Written() const { return written_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  velm::base::UniqueFd fd_;
  std::string path_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

velm::status::Status WriteWholeFile(const std::string& path, std::string_view data) {
  velm::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) return velm::base::SysError("open", path, errno);
  if (int e = velm::base::WriteAll(fd.Get(), data); e != 0)
    return velm::base::SysError("write", path, e);
  return {};
}

// Stores text at its blob path (no sync: a workload can be made again).
velm::status::StatusOr<velm::content::Descriptor> StoreBlob(const std::string& root,
                                                            std::string_view text,
                                                            std::string_view type) {
  VELM_ASSIGN_OR_RETURN(auto d, velm::content::New(text, type));
  std::string path = velm::store::BlobPath(root, d);
  std::string dir = path.substr(0, path.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST)
    return velm::base::SysError("mkdir", dir, errno);
  VELM_RETURN_IF_ERROR(WriteWholeFile(path, text));
  return d;
}

constexpr std::size_t kVersions = 4;  // distinct texts per form

int MakeLog(const std::string& carrier, const std::string& root_arg, std::size_t events,
            std::size_t forms, std::size_t text_bytes) {
  const char* pass = std::getenv("VELM_PASSPHRASE");
  if (pass == nullptr || *pass == '\0') return Fail("VELM_PASSPHRASE is not set");
  if (forms == 0) return Fail("FORMS must be at least 1");

  // The stand-in's own open makes the directory, its lock and the verifier.
  {
    velm::status::StatusOr<velm::standin::Carrier> c =
        velm::standin::Carrier::OpenForWrite(carrier, pass);
    if (!c.ok()) return Fail(c.status().message());
  }
  const std::string events_path = carrier + "/events";
  velm::base::UniqueFd fd(
      ::open(events_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Valid())
    return Fail(velm::base::SysError("open", events_path, errno).message() +
                " (start from an empty carrier)");
  BufferedFile out(std::move(fd), events_path);

  auto root_or = velm::store::ContentRoot(velm::base::Posix(), root_arg, carrier);
  if (!root_or.ok()) return Fail(root_or.status().message());
  auto root = *std::move(root_or);

  // Every form's texts, stored once; the payloads are what content.put carries.
  Random rng(0x7665'6c6d'666f'726dULL);
  std::vector<std::string> ids(forms);
  std::vector<std::vector<std::string>> payloads(forms);
  std::vector<std::vector<std::size_t>> text_sizes(forms);
  for (std::size_t f = 0; f < forms; f++) {
    ids[f] = FormId(f);
    for (std::size_t v = 0; v < kVersions; v++) {
      std::string text = MakeText(rng, text_bytes, f % 5 == 2);
      auto d_or = StoreBlob(root, text, FormType(f));
      if (!d_or.ok()) return Fail(d_or.status().message());
      auto d = *std::move(d_or);
      auto payload_or = d.Encode();
      if (!payload_or.ok()) return Fail(payload_or.status().message());
      auto payload = *std::move(payload_or);
      payloads[f].push_back(std::move(payload));
      text_sizes[f].push_back(text.size());
    }
  }

  constexpr std::string_view kOtherVerbs[] = {"note.add", "note.edit", "task.open", "task.done",
                                              "comment.add"};
  std::vector<int> live(forms, -1);  // live version per form, -1 when none
  std::string prev_id, address, other_payload;
  const std::time_t start = 1'735'689'600;  // 2025-01-01T00:00:00Z
  for (std::size_t i = 0; i < events; i++) {
    std::string_view verb;
    std::string_view payload;
    std::size_t pick = rng.Below(100);
    std::size_t f = rng.Below(forms);
    if (pick < 35) {
      std::size_t v = rng.Below(kVersions);
      address = "forms/" + ids[f];
      verb = "content.put";
      payload = payloads[f][v];
      live[f] = static_cast<int>(v);
    } else if (pick < 40) {
      address = "forms/" + ids[f];
      verb = "content.delete";
      payload = {};
      live[f] = -1;
    } else {
      // Other addresses and verbs: notes and tasks, addresses that only look
      // like form addresses, and other verbs at form addresses. Half of all
      // rows lie outside forms/.
      std::size_t kind = rng.Below(12);
      if (kind < 5) {
        address = fmt::format("notes/{}", rng.Below(5000));
      } else if (kind < 8) {
        address = fmt::format("tasks/{}", rng.Below(2000));
      } else if (kind < 10) {
        address = (rng.Below(2) ? "forms-archive/" : "Forms/") + ids[f];
      } else {
        address = "forms/" + ids[f];
      }
      verb = (kind == 8 || kind == 9) && rng.Below(2)
                 ? std::string_view("content.put")
                 : kOtherVerbs[rng.Below(std::size(kOtherVerbs))];
      other_payload.resize(16 + rng.Below(270));
      for (char& c : other_payload) c = static_cast<char>(rng.Next());
      payload = other_payload;
    }
    std::string id = velm::standin::EventId(prev_id, address, verb, payload);
    if (velm::status::Status err = out.Add(velm::standin::EventLine(
            id, address, verb, payload, start + static_cast<std::time_t>(i)));
        !err.ok()) {
      return Fail(err.message());
    }
    prev_id = std::move(id);
  }
  if (velm::status::Status err = out.Flush(); !err.ok()) return Fail(err.message());

  std::size_t live_forms = 0;
  std::uint64_t live_bytes = 0, largest = 0;
  for (std::size_t f = 0; f < forms; f++) {
    if (live[f] < 0) continue;
    live_forms++;
    const std::uint64_t size = text_sizes[f][static_cast<std::size_t>(live[f])];
    live_bytes += size;
    largest = std::max(largest, size);
  }
  velm::base::WriteAll(
      STDOUT_FILENO,
      fmt::format("events {}\nlog_bytes {}\nforms {}\nlive_forms {}\nlive_text_bytes {}\n"
                  "largest_text_bytes {}\n",
                  events, out.Written(), forms, live_forms, live_bytes, largest));
  return 0;
}

int MakeBundle(const std::string& dir, std::size_t forms, std::size_t text_bytes) {
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST)
    return Fail(velm::base::SysError("mkdir", dir, errno).message());
  const std::string payload_dir = dir + "/payloads";
  if (::mkdir(payload_dir.c_str(), 0700) < 0 && errno != EEXIST) {
    return Fail(velm::base::SysError("mkdir", payload_dir, errno).message());
  }
  Random rng(0x6275'6e64'6c65ULL);
  std::string json = "{\n \"velm_forms\": 1,\n \"forms\": [";
  std::string addresses;
  for (std::size_t f = 0; f < forms; f++) {
    std::string text = MakeText(rng, text_bytes, f % 5 == 2);
    auto d_or = velm::content::New(text, FormType(f));
    if (!d_or.ok()) return Fail(d_or.status().message());
    auto d = *std::move(d_or);
    auto payload_or = d.Encode();
    if (!payload_or.ok()) return Fail(payload_or.status().message());
    auto payload = *std::move(payload_or);
    if (velm::status::Status werr =
            WriteWholeFile(fmt::format("{}/{}.bin", payload_dir, f), payload);
        !werr.ok())
      return Fail(werr.message());
    addresses += "forms/" + FormId(f) + "\n";
    json += fmt::format(
        "{}\n  {{\n   \"id\": {},\n   \"title\": {},\n   \"type\": {},\n   \"text\": {}\n  }}",
        f == 0 ? "" : ",", velm::standin::JsonString(FormId(f)),
        velm::standin::JsonString(fmt::format("Form {}", f)),
        velm::standin::JsonString(FormType(f)), velm::standin::JsonString(text));
  }
  json += "\n ]\n}";
  if (velm::status::Status err = WriteWholeFile(dir + "/velm-commit.json", json); !err.ok())
    return Fail(err.message());
  if (velm::status::Status err = WriteWholeFile(dir + "/addresses", addresses); !err.ok())
    return Fail(err.message());
  return 0;
}

constexpr std::string_view kUsage =
    "usage: velm-bench-workload log CARRIER ROOT EVENTS [FORMS [TEXT_BYTES]]\n"
    "       velm-bench-workload bundle DIR FORMS [TEXT_BYTES]\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::size_t events = 0, forms = 100, text_bytes = 2048;
  if (args.size() >= 4 && args.size() <= 6 && args[0] == "log" && ParseCount(argv[4], events) &&
      (args.size() < 5 || ParseCount(argv[5], forms)) &&
      (args.size() < 6 || ParseCount(argv[6], text_bytes))) {
    return MakeLog(argv[2], argv[3], events, forms, text_bytes);
  }
  if (args.size() >= 3 && args.size() <= 4 && args[0] == "bundle" && ParseCount(argv[3], forms) &&
      (args.size() < 4 || ParseCount(argv[4], text_bytes))) {
    return MakeBundle(argv[2], forms, text_bytes);
  }
  velm::base::WriteAll(STDERR_FILENO, kUsage);
  return 2;
}
