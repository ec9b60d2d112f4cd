// SPDX-License-Identifier: Apache-2.0
//
// Micro-benchmarks of the pieces render and commit spend their time in: the
// field frame, the descriptor payload, SHA-256, the committed-state encoder,
// one log line's decoding and the replay of a whole log.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coding/base64.h"
#include "content/content.h"
#include "frame/frame.h"
#include "ledger/logreader.h"
#include "ledger/logrow.h"
#include "ledger/replay.h"
#include "page/state.h"

namespace {

std::string Bytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

velm::content::Descriptor Descriptor() {
  velm::status::StatusOr<velm::content::Descriptor> d =
      velm::content::New("some committed text", "text/markdown");
  if (!d.ok()) std::abort();
  return *d;
}

void BmEncodeFields(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  velm::frame::Fields fields;
  for (std::size_t i = 0; i < n; i++) {
    // Given in descending order, so that the encoder's sort has work to do.
    fields.push_back(
        {static_cast<velm::frame::Tag>(n - i), Bytes(64, static_cast<std::uint32_t>(i))});
  }
  for (auto _ : state) {
    auto r = velm::frame::EncodeFields(fields);
    benchmark::DoNotOptimize(r.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 70));
}
BENCHMARK(BmEncodeFields)->Arg(3)->Arg(16);

void BmDecodeFields(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  velm::frame::Fields fields;
  for (std::size_t i = 0; i < n; i++)
    fields.push_back({static_cast<velm::frame::Tag>(i), Bytes(64, static_cast<std::uint32_t>(i))});
  const std::string frame_bytes = velm::frame::EncodeFields(fields).value();
  for (auto _ : state) {
    auto r = velm::frame::DecodeFields(frame_bytes);
    benchmark::DoNotOptimize(r.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes.size()));
}
BENCHMARK(BmDecodeFields)->Arg(3)->Arg(16);

void BmEncode(benchmark::State& state) {
  const velm::content::Descriptor d = Descriptor();
  for (auto _ : state) {
    auto r = d.Encode();
    benchmark::DoNotOptimize(r.value().data());
  }
}
BENCHMARK(BmEncode);

void BmDecode(benchmark::State& state) {
  const std::string payload = Descriptor().Encode().value();
  for (auto _ : state) {
    auto r = velm::content::Decode(payload);
    benchmark::DoNotOptimize(r.value().Size);
  }
}
BENCHMARK(BmDecode);

// Compared by the driver with `openssl speed -evp sha256` at the same block
// sizes (16 KiB is the figure the targets use).
void BmHash(benchmark::State& state) {
  const std::string data = Bytes(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) {
    velm::frame::Id id = velm::frame::Hash(data);
    benchmark::DoNotOptimize(id.Bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BmHash)->Arg(64)->Arg(1024)->Arg(8192)->Arg(16384)->Arg(1 << 20);

// The committed-state encoder on a few large texts: Persian with U+200C,
// markup that needs escaping, and a line break now and then.
void BmEncodeState(benchmark::State& state) {
  const std::size_t text_bytes = static_cast<std::size_t>(state.range(0));
  const std::string piece =
      "می‌خواهیم چای تازه بفروشیم. sell </script> stickers & mugs\n";
  std::string text;
  while (text.size() < text_bytes) text += piece;
  std::map<std::string, velm::page::CommittedForm> forms;
  std::size_t total = 0;
  for (int i = 0; i < 8; i++) {
    forms.emplace(
        fmt::format("form-{}", i),
        velm::page::CommittedForm{"0f1e2d3c", "ba7816bf", text.size(), text, "text/plain"});
    total += text.size();
  }
  for (auto _ : state) {
    std::string doc = velm::page::EncodeState(forms);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BmEncodeState)->Arg(64 << 10)->Arg(1 << 20);

// A log line as the stand-in prints it, for a content.put of form i.
std::string LogLine(std::size_t i) {
  const std::string payload = velm::coding::EncodeBase64(Descriptor().Encode().value());
  return fmt::format(
      R"({{"id":"{:064x}","address":"forms/form-{:04}","verb":"content.put","payload":"{}","time":"2025-01-01T00:00:00Z"}})",
      i * 0x9e3779b97f4a7c15ULL, i % 100, payload);
}

// One line as the ledger tool prints it, read by its quotes (0) and with the
// JSON parser (1).
void BmLogRowRead(benchmark::State& state) {
  const std::string line = LogLine(1);
  velm::ledger::LogRowDecoder decoder;
  velm::ledger::LogRow row;
  for (auto _ : state) {
    bool ok = state.range(0) == 0 ? decoder.ReadPlain(line, row) == line.size()
                                  : decoder.Decode(line, row);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BmLogRowRead)->Arg(0)->Arg(1);

// A log of lines as the stand-in prints them, in the mix of the benchmark
// workload: 35 % puts (of one of four texts per form, drawn at random) and
// 5 % deletes at 100 form addresses, 10 % other verbs at form addresses, and
// half the rows elsewhere, some of them near misses.
std::string MixedLog(std::size_t lines) {
  std::vector<std::string> put_payloads;
  for (int v = 0; v < 4; v++) {
    velm::status::StatusOr<velm::content::Descriptor> d =
        velm::content::New(fmt::format("text {}", v), "text/plain");
    if (!d.ok()) std::abort();
    put_payloads.push_back(velm::coding::EncodeBase64(d->Encode().value()));
  }
  std::uint32_t seed = 7;
  auto draw = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  std::string log;
  for (std::size_t i = 0; i < lines; i++) {
    const std::uint32_t pick = draw(100);
    const std::string form = fmt::format("form-{:04}", draw(100));
    std::string address = "forms/" + form, verb = "content.put", payload = put_payloads[draw(4)];
    if (pick >= 35 && pick < 40) {
      verb = "content.delete";
      payload.clear();
    } else if (pick >= 40) {
      payload = velm::coding::EncodeBase64(Bytes(16 + draw(270), static_cast<std::uint32_t>(i)));
      if (pick < 50) {
        verb = "note.add";
      } else if (pick < 60) {
        address = (pick % 2 ? "Forms/" : "forms-archive/") + form;
      } else {
        address = fmt::format("{}/{}", pick % 2 ? "notes" : "tasks", draw(5000));
        verb = "note.add";
      }
    }
    log += fmt::format(
        R"({{"id":"{:064x}","address":"{}","verb":"{}","payload":"{}","time":"2025-01-01T00:00:00Z"}})",
        i * 0x9e3779b97f4a7c15ULL, address, verb, payload);
    log += '\n';
  }
  return log;
}

// The reading and replay of that log as render runs them, fed in pieces as
// the ledger tool's output arrives.
void BmReplayLog(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  const std::string log = MixedLog(lines);
  constexpr std::size_t kChunk = 256 * 1024;
  for (auto _ : state) {
    velm::ledger::Replay replay;
    velm::ledger::LogReader reader(
        [&replay](const velm::ledger::LogRow& row) { replay.Apply(row); });
    for (std::size_t at = 0; at < log.size(); at += kChunk) {
      reader.Feed(std::string_view(log).substr(at, kChunk));
    }
    reader.Finish();
    benchmark::DoNotOptimize(replay.TakeForms().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BmReplayLog)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
