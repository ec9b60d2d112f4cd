#include "tests/e2e/ledger.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cmd/velm-forms/render.h"
#include "cmd/velm-forms/state.h"

namespace e2e {

workspace::workspace() { ::setenv("VELM_PASSPHRASE", kPassphrase, 1); }

cmdResult workspace::commit(std::vector<std::string> extra) const {
  std::vector<std::string> args = {"commit",   "--carrier", carrier,    "--content-root",
                                   root,       "--bundle",  bundle,     "--velm",
                                   standinBin()};
  args.insert(args.end(), extra.begin(), extra.end());
  return runForms(args);
}

cmdResult workspace::render(std::vector<std::string> extra) const {
  std::vector<std::string> args = {"render", "--carrier", carrier, "--content-root", root,
                                   "--out",  out,         "--velm",  standinBin()};
  args.insert(args.end(), extra.begin(), extra.end());
  return runForms(args);
}

std::string workspace::record(std::string_view address, std::string_view verb,
                              std::string_view payload) const {
  cmdResult r = run(standinBin(),
                    {"write", carrier, "--address", std::string(address), "--verb",
                     std::string(verb), "--payload-file", "-"},
                    payload);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

std::string expectedState(const std::map<std::string, shownForm>& forms) {
  std::map<std::string, cli::committedForm> views;
  for (const auto& [id, f] : forms) views[id] = {f.event, f.hash, f.size, f.text, f.type};
  return cli::encodeState(views);
}

std::vector<loggedRow> workspace::log() const {
  cmdResult r = run(standinBin(), {"log", carrier, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<loggedRow> rows;
  cli::LogRowReader reader;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    cli::LogRow row;
    EXPECT_TRUE(reader.Read(line, row)) << line;
    rows.push_back({std::string(row.ID), std::string(row.Address), std::string(row.Verb),
                    std::string(row.Payload)});
  }
  return rows;
}

std::string pageBundle(const std::vector<form>& forms) {
  // JSON.stringify escapes only quotes, backslashes and control characters.
  auto str = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  std::string out = "{\n \"velm_forms\": 1,\n \"forms\": [";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const form& f = forms[i];
    out += i ? ",\n  {\n" : "\n  {\n";
    out += "   \"id\": " + str(f.id) + ",\n";
    out += "   \"title\": " + str(f.title) + ",\n";
    out += "   \"type\": " + str(f.type) + ",\n";
    out += "   \"text\": " + str(f.text) + "\n  }";
  }
  out += forms.empty() ? "]\n}" : "\n ]\n}";
  return out;
}

std::string committedState(std::string_view page) {
  auto [parts, err] = cli::splitPage(page);
  EXPECT_FALSE(err) << err.message();
  if (err) return {};
  std::string_view rest = page.substr(parts.head.size());
  return std::string(rest.substr(0, rest.size() - parts.tail.size()));
}

}  // namespace e2e
