// SHA-256 from the system's own hashing: CNG on Windows (win/sha256_cng.cpp),
// OpenSSL's libcrypto elsewhere (posix/sha256_openssl.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quenderbal {

class Sha256 {
public:
    Sha256();  // throws std::runtime_error when the system has no SHA-256
    ~Sha256();
    void update(const void* data, size_t size);
    std::string hex();  // lower case; ends the hashing

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quenderbal
