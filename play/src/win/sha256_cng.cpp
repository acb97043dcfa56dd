// SHA-256 from CNG, bcrypt.dll loaded from the system's folder when the
// first hash is made: imported, it costs every start of quenderbal_play a
// DLL's loading (bench/RESULTS.md), and Play hashes only a new file given
// with its SHA-256.
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "sha256.h"
#include "system_dll.h"

namespace quenderbal {

namespace {

// Pointers looked up by name in bcrypt.dll carry a hash from start to hex text: the Sha256
// constructor takes the shared table from cng(), opens the algorithm and starts a hash, update
// feeds it bytes and hex finishes it. Each object has handles of its own; the table is all they
// share. A status other than 0 becomes a std::runtime_error, except in the destructor, which
// ignores it.
struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
    decltype(&BCryptGetProperty) get_property = nullptr;
    decltype(&BCryptCreateHash) create_hash = nullptr;
    decltype(&BCryptDestroyHash) destroy_hash = nullptr;
    decltype(&BCryptHashData) hash_data = nullptr;
    decltype(&BCryptFinishHash) finish_hash = nullptr;
};

// The pointer type comes from the field passed in, so name must be the function that field is
// declared for: the casts hide a mismatch from the compiler.
template <typename Call>
bool find(HMODULE dll, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return call != nullptr;
}

Cng load() {
    Cng cng;
    HMODULE dll = platform::load_system_dll(L"bcrypt.dll");
    // The first missing name ends the chain and clears open, so a null open alone marks the table
    // unusable, even where other fields were filled.
    if (!dll || !find(dll, "BCryptOpenAlgorithmProvider", cng.open) ||
        !find(dll, "BCryptCloseAlgorithmProvider", cng.close) || !find(dll, "BCryptGetProperty", cng.get_property) ||
        !find(dll, "BCryptCreateHash", cng.create_hash) || !find(dll, "BCryptDestroyHash", cng.destroy_hash) ||
        !find(dll, "BCryptHashData", cng.hash_data) || !find(dll, "BCryptFinishHash", cng.finish_hash))
        cng.open = nullptr;
    return cng;
}

// Loaded once, by whichever thread hashes first; kept loaded.
const Cng& cng() {
    static const Cng loaded = load();
    // A failed load is kept as well: later calls throw again without another try.
    if (!loaded.open) throw std::runtime_error("Windows has no SHA-256 (CNG's bcrypt.dll)");
    return loaded;
}

}  // namespace

struct Sha256::State {
    const Cng* cng = nullptr;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;  // Vista wants the hash object's memory from its caller
};

Sha256::Sha256() : state_(new State) {
    const Cng& c = cng();
    state_->cng = &c;
    DWORD object_size = 0, got = 0;
    if (c.open(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        c.get_property(state_->algorithm, BCRYPT_OBJECT_LENGTH, (PUCHAR)&object_size, sizeof object_size, &got, 0) != 0)
        throw std::runtime_error("Windows has no SHA-256 (CNG)");
    state_->object.resize(object_size);
    // From here the hash works inside object's memory, which must not be resized or moved while
    // the hash lives.
    if (c.create_hash(state_->algorithm, &state_->hash, state_->object.data(), object_size, nullptr, 0, 0) != 0)
        throw std::runtime_error("cannot start a SHA-256 (CNG)");
}

Sha256::~Sha256() {
    // The hash goes before its algorithm, and while object still holds its memory.
    if (state_->hash) state_->cng->destroy_hash(state_->hash);
    if (state_->algorithm) state_->cng->close(state_->algorithm, 0);
}

void Sha256::update(const void* data, size_t size) {
    if (state_->cng->hash_data(state_->hash, (PUCHAR)data, (ULONG)size, 0) != 0)
        throw std::runtime_error("SHA-256 failed");
}

// Finishing ends the hash: call this once, after the last update.
std::string Sha256::hex() {
    UCHAR digest[32];
    if (state_->cng->finish_hash(state_->hash, digest, sizeof digest, 0) != 0)
        throw std::runtime_error("SHA-256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (UCHAR b : digest) {
        // High half first: 0xA7 gives 'a' (10), then '7', so 32 bytes make 64 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace quenderbal
