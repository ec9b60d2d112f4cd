#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <memory>

#include "frame/frame.h"

namespace frame {

namespace internal {
// Defined here for the tests only; see the comment at its definition.
void HashWithLibrary(const char* soname, std::string_view data, ID* id, std::string* why);
}  // namespace internal

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kHexLength = 2 * sizeof(ID::bytes);

// libcrypto is not linked in: loading it and applying its relocations costs
// more than all the rest of the program's start-up, and most runs (template,
// usage) never hash. It is opened by the soname of the release whose headers
// this file is compiled against, found the way the dynamic linker would have
// found it, on the first hash.
#define VELM_STRINGIFY_(x) #x
#define VELM_STRINGIFY(x) VELM_STRINGIFY_(x)
static_assert(OPENSSL_VERSION_MAJOR >= 3, "EVP_MD_fetch needs OpenSSL 3");
constexpr char kLibcrypto[] = "libcrypto.so." VELM_STRINGIFY(OPENSSL_SHLIB_VERSION);
#undef VELM_STRINGIFY
#undef VELM_STRINGIFY_

// SHA-256 from a loaded libcrypto. Each pointer has the type of the function
// it points to as <openssl/evp.h> declares it, so a changed signature fails
// to compile here instead of failing at run time.
struct Sha256 {
  decltype(&EVP_Digest) digest = nullptr;
  const EVP_MD* md = nullptr;
  std::string why;  // empty when loaded

  bool loaded() const { return digest != nullptr; }
};

struct CloseLibrary {
  void operator()(void* handle) const { ::dlclose(handle); }
};

// The address of symbol in handle, as a pointer of Function's type, or null.
template <typename Function>
Function resolve(void* handle, const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(handle, symbol));
}

// A Sha256 that failed to load from soname, with dlerror's reason. Must be
// called before anything else touches dlerror's state, dlclose included.
Sha256 loadFailure(const char* soname) {
  const char* reason = ::dlerror();
  Sha256 sha;
  sha.why = fmt::format("cannot load {}: {}", soname, reason ? reason : "unknown error");
  return sha;
}

// Opens soname and looks up the functions a digest needs. A library that
// opens but lacks one of them is closed again; one that has them all is
// never closed, since its digest is used for the process's life.
Sha256 loadSha256(const char* soname) {
  std::unique_ptr<void, CloseLibrary> library(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
  if (!library) return loadFailure(soname);
  const auto digest = resolve<decltype(&EVP_Digest)>(library.get(), "EVP_Digest");
  if (!digest) return loadFailure(soname);
  const auto fetch = resolve<decltype(&EVP_MD_fetch)>(library.get(), "EVP_MD_fetch");
  if (!fetch) return loadFailure(soname);
  const auto builtin = resolve<decltype(&EVP_sha256)>(library.get(), "EVP_sha256");
  if (!builtin) return loadFailure(soname);

  // An explicit fetch spares every call the name lookup that EVP_sha256()
  // implies, which dominates the cost of hashing short inputs. The fetched
  // method is kept, like the library, for the process's life.
  const EVP_MD* fetched = fetch(nullptr, "SHA256", nullptr);
  Sha256 sha;
  sha.digest = digest;
  sha.md = fetched ? fetched : builtin();
  library.release();
  return sha;
}

// The process's SHA-256, loaded on first use.
const Sha256& sha256() {
  static const Sha256 sha = loadSha256(kLibcrypto);
  return sha;
}

// SHA-256 of data with sha, or the zero ID when sha is not loaded or the
// digest fails (on allocation failure or a broken provider).
ID digestWith(const Sha256& sha, std::string_view data) {
  ID id;
  if (!sha.loaded() ||
      sha.digest(data.data(), data.size(), id.bytes.data(), nullptr, sha.md, nullptr) != 1) {
    return ID{};
  }
  return id;
}

// The value of a hex digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::int8_t>(10 + i);
    table['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

// The hex decoder's complaint about the byte at offset: printable ASCII shows
// as itself, anything else (control bytes, bytes beyond ASCII) as \xHH.
errors::Error badHexDigit(unsigned char c, std::size_t offset) {
  std::string shown;
  if (c == '"' || c == '\\') {
    shown = {'\\', static_cast<char>(c)};
  } else if (c >= 0x20 && c < 0x7f) {
    shown = {static_cast<char>(c)};
  } else {
    shown = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
  }
  return errors::New(fmt::format("invalid hex digit \"{}\" at offset {}", shown, offset));
}

std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace

bool ID::IsZero() const {
  std::uint8_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return any == 0;
}

std::string ID::String() const { return hexOf(bytes.data(), bytes.size()); }

std::string ID::Short() const { return hexOf(bytes.data(), 4); }

ID Hash(std::string_view data) { return digestWith(sha256(), data); }

// Loads SHA-256 from soname as Hash does on its first call, leaving the
// process's own untouched, and hashes data with it: the tests reach the
// failure paths through it with a library that is missing or is not
// libcrypto. On failure id is zero and why holds the reason Hash would have
// printed. Everything goes through the parameters, so a declaration that
// does not match this definition fails to link.
errors::Error HashReady() {
  const Sha256& sha = sha256();
  if (sha.loaded()) return {};
  return errors::New(sha.why);
}

void internal::HashWithLibrary(const char* soname, std::string_view data, ID* id,
                               std::string* why) {
  const Sha256 sha = loadSha256(soname);
  *id = digestWith(sha, data);
  *why = sha.why;
}

errors::Result<ID> ParseID(std::string_view text) {
  if (text.size() != kHexLength) {
    return {{}, errors::Errorf("id: bad length ({}, want {})", text.size(), kHexLength)};
  }
  ID id;
  for (std::size_t i = 0; i < kHexLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = kHexValue[c];
    if (v < 0) return {{}, errors::Errorf("id: {}", badHexDigit(c, i))};
    id.bytes[i / 2] = static_cast<std::uint8_t>((id.bytes[i / 2] << 4) | v);
  }
  return {id, {}};
}

}  // namespace frame
