// SHA-256 from OpenSSL's libcrypto, loaded by its soname when the first hash
// is made. Linked in, libcrypto's relocations cost every start of
// quenderbal_play about a millisecond, as much as the whole start of a small
// program (bench/RESULTS.md), and Play hashes only a new file given with its
// SHA-256. The soname is that of the headers compiled against, so the
// library loaded has the ABI they declare.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <stdexcept>
#include <string>

#include "sha256.h"

#define QUENDERBAL_TEXT_OF(x) #x
#define QUENDERBAL_TEXT(x) QUENDERBAL_TEXT_OF(x)
#if defined(OPENSSL_SHLIB_VERSION)  // OpenSSL 3: a bare number
#define QUENDERBAL_LIBCRYPTO_VERSION QUENDERBAL_TEXT(OPENSSL_SHLIB_VERSION)
#elif defined(SHLIB_VERSION_NUMBER)  // OpenSSL 1.1: a string
#define QUENDERBAL_LIBCRYPTO_VERSION SHLIB_VERSION_NUMBER
#else
#error "no shared library version in openssl/opensslv.h"
#endif

namespace quenderbal {

namespace {

#ifdef __APPLE__
const char kLibcrypto[] = "libcrypto." QUENDERBAL_LIBCRYPTO_VERSION ".dylib";
#else
const char kLibcrypto[] = "libcrypto.so." QUENDERBAL_LIBCRYPTO_VERSION;
#endif

struct Libcrypto {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    std::string error;  // why it could not be loaded
};

template <typename Call>
bool find(void* library, const char* name, Call& call, std::string& error) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (!call && error.empty()) error = std::string(kLibcrypto) + " has no " + name;
    return call != nullptr;
}

Libcrypto load() {
    Libcrypto lib;
    void* library = dlopen(kLibcrypto, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        lib.error = std::string("cannot load ") + kLibcrypto + (why ? std::string(": ") + why : "");
        return lib;
    }
    // Kept loaded: the calls are used for as long as the process runs.
    find(library, "EVP_MD_CTX_new", lib.md_ctx_new, lib.error);
    find(library, "EVP_MD_CTX_free", lib.md_ctx_free, lib.error);
    find(library, "EVP_sha256", lib.sha256, lib.error);
    find(library, "EVP_DigestInit_ex", lib.init, lib.error);
    find(library, "EVP_DigestUpdate", lib.update, lib.error);
    find(library, "EVP_DigestFinal_ex", lib.final, lib.error);
    return lib;
}

// Loaded once, by whichever thread hashes first.
const Libcrypto& libcrypto() {
    static const Libcrypto lib = load();
    if (!lib.error.empty()) throw std::runtime_error(lib.error);
    return lib;
}

}  // namespace

struct Sha256::State {
    const Libcrypto* lib = nullptr;
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State) {
    state_->lib = &libcrypto();
    state_->context = state_->lib->md_ctx_new();
    if (!state_->context || state_->lib->init(state_->context, state_->lib->sha256(), nullptr) != 1)
        throw std::runtime_error("OpenSSL has no SHA-256");
}

Sha256::~Sha256() {
    if (state_->lib) state_->lib->md_ctx_free(state_->context);
}

void Sha256::update(const void* data, size_t size) {
    if (state_->lib->update(state_->context, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state_->lib->final(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; i++) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace quenderbal
