#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "sha256.h"

namespace quenderbal {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;  // Vista wants the hash object's memory from its caller
};

Sha256::Sha256() : state_(new State) {
    DWORD object_size = 0, got = 0;
    if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptGetProperty(state_->algorithm, BCRYPT_OBJECT_LENGTH, (PUCHAR)&object_size, sizeof object_size, &got, 0) != 0)
        throw std::runtime_error("Windows has no SHA-256 (CNG)");
    state_->object.resize(object_size);
    if (BCryptCreateHash(state_->algorithm, &state_->hash, state_->object.data(), object_size, nullptr, 0, 0) != 0)
        throw std::runtime_error("cannot start a SHA-256 (CNG)");
}

Sha256::~Sha256() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
    if (state_->algorithm) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::update(const void* data, size_t size) {
    if (BCryptHashData(state_->hash, (PUCHAR)data, (ULONG)size, 0) != 0) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex() {
    UCHAR digest[32];
    if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) throw std::runtime_error("SHA-256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (UCHAR b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace quenderbal
