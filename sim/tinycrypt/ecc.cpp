// The P-256 calls on the system's crypto library: its elliptic-curve group and big
// numbers do the arithmetic; this file converts between the word, byte and library
// forms.
//
// A scalar multiplication starts from a comb table, multiples of the point made before
// the scalar is looked at (about half of the work), which the library keeps for the base
// point of a group, in a group that lives on. So the groups live on here: the curve's
// own, whose base point is G, and for each of a few points that calls multiply again and
// again (a protocol's fixed points, a peer's public key) a group of the same curve whose
// base point is that point, made at its second multiplication. Each group gets its table
// when it is made, from a random source of its own, and is only read from then on, so
// calls share them. Results, and what each call draws from the installed random source,
// are those of a freshly loaded group.
#include "tinycrypt/ecc.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <string.h>

#include <array>
#include <mutex>

#include "tinycrypt/ecc_dh.h"
#include "tinycrypt/ecc_dsa.h"

namespace {

uECC_RNG_Function g_rng_function = nullptr;

// The library's random source on the installed one.
int library_rng(void*, unsigned char* out, size_t length) {
    if (g_rng_function == nullptr) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    while (length > 0) {
        const unsigned chunk = length > 0x10000u ? 0x10000u : static_cast<unsigned>(length);
        if (g_rng_function(out, chunk) == 0) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
        out += chunk;
        length -= chunk;
    }
    return 0;
}

auto blinding_rng() { return g_rng_function ? library_rng : nullptr; }

// The library's objects for one call, freed when it ends.

struct Mpi {
    mbedtls_mpi v;
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
};

struct Point {
    mbedtls_ecp_point v;
    Point() { mbedtls_ecp_point_init(&v); }
    ~Point() { mbedtls_ecp_point_free(&v); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
};

bool mpi_from_native(mbedtls_mpi* x, const uECC_word_t* native, int words) {
    uint8_t bytes[2 * NUM_ECC_BYTES];
    uECC_vli_nativeToBytes(bytes, 4 * words, native);
    return mbedtls_mpi_read_binary(x, bytes, static_cast<size_t>(4 * words)) == 0;
}

bool mpi_to_native(uECC_word_t* native, const mbedtls_mpi* x) {
    uint8_t bytes[NUM_ECC_BYTES];
    if (mbedtls_mpi_write_binary(x, bytes, sizeof(bytes)) != 0) return false;
    uECC_vli_bytesToNative(native, bytes, NUM_ECC_BYTES);
    return true;
}

bool point_from_native(mbedtls_ecp_point* p, const uECC_word_t* native) {
    return mpi_from_native(&p->X, native, NUM_ECC_WORDS) &&
           mpi_from_native(&p->Y, native + NUM_ECC_WORDS, NUM_ECC_WORDS) && mbedtls_mpi_lset(&p->Z, 1) == 0;
}

bool point_to_native(uECC_word_t* native, const mbedtls_ecp_point* p) {
    return mpi_to_native(native, &p->X) && mpi_to_native(native + NUM_ECC_WORDS, &p->Y);
}

bool point_from_bytes(mbedtls_ecp_point* p, const uint8_t* bytes) {
    return mbedtls_mpi_read_binary(&p->X, bytes, NUM_ECC_BYTES) == 0 &&
           mbedtls_mpi_read_binary(&p->Y, bytes + NUM_ECC_BYTES, NUM_ECC_BYTES) == 0 && mbedtls_mpi_lset(&p->Z, 1) == 0;
}

bool point_to_bytes(uint8_t* bytes, const mbedtls_ecp_point* p) {
    return mbedtls_mpi_write_binary(&p->X, bytes, NUM_ECC_BYTES) == 0 &&
           mbedtls_mpi_write_binary(&p->Y, bytes + NUM_ECC_BYTES, NUM_ECC_BYTES) == 0;
}

// ---- The kept groups

// Blinding of the multiplication that makes a group's table: not the installed source,
// whose draws belong to the calls.
int table_rng(void* state, unsigned char* out, size_t length) {
    auto* counter = static_cast<uint8_t*>(state);
    for (size_t i = 0; i < length; ++i) out[i] = (*counter)++;
    return 0;
}

// A group of the curve whose base point is `base` (G when null), with its table; null if
// the library fails.
mbedtls_ecp_group* make_group(const mbedtls_ecp_point* base) {
    auto* group = new mbedtls_ecp_group;
    mbedtls_ecp_group_init(group);
    bool made = mbedtls_ecp_group_load(group, MBEDTLS_ECP_DP_SECP256R1) == 0;
    if (made && base != nullptr) {
        // A loaded curve's constants may be the library's static data: not to be written.
        if (group->h == 1) mbedtls_ecp_point_init(&group->G);
        made = mbedtls_ecp_copy(&group->G, base) == 0;
    }
    if (made) {
        Mpi one;
        Point product;
        uint8_t counter = 0;
        made = mbedtls_mpi_lset(&one.v, 1) == 0 &&
               mbedtls_ecp_mul(group, &product.v, &one.v, &group->G, table_rng, &counter) == 0;
    }
    if (!made) {
        if (base != nullptr && group->h == 1) mbedtls_ecp_point_free(&group->G);
        mbedtls_ecp_group_free(group);
        delete group;
        return nullptr;
    }
    return group;
}

void free_group(mbedtls_ecp_group* group) {
    if (group->h == 1) mbedtls_ecp_point_free(&group->G);
    mbedtls_ecp_group_free(group);
    delete group;
}

// The curve's own group (null if the library cannot load it).
mbedtls_ecp_group* p256() {
    static mbedtls_ecp_group* const group = make_group(nullptr);
    return group;
}

class Groups {
public:
    // The group to multiply the point `xy` (X then Y, bytes) in, until release(): the one
    // whose base point it is, if there is one, else the curve's own.
    mbedtls_ecp_group* acquire(const uint8_t* xy) {
        std::lock_guard<std::mutex> hold(lock_);
        ++clock_;
        if (memcmp(xy, g_bytes(), kPointBytes) == 0) return p256();
        for (Kept& kept : kept_) {
            if (kept.group != nullptr && memcmp(kept.base, xy, kPointBytes) == 0) {
                ++kept.users;
                kept.used = clock_;
                return kept.group;
            }
        }
        for (uint8_t* seen : seen_) {
            if (memcmp(seen, xy, kPointBytes) != 0) continue;
            // The second multiplication of the point: it gets a group if a place is free.
            memset(seen, 0, kPointBytes);
            Kept* place = nullptr;
            for (Kept& kept : kept_) {
                if (kept.users == 0 && (place == nullptr || kept.used < place->used)) place = &kept;
            }
            Point base;
            if (place == nullptr || !point_from_bytes(&base.v, xy)) return p256();
            mbedtls_ecp_group* group = make_group(&base.v);
            if (group == nullptr) return p256();
            if (place->group != nullptr) free_group(place->group);
            memcpy(place->base, xy, kPointBytes);
            place->group = group;
            place->users = 1;
            place->used = clock_;
            return group;
        }
        memcpy(seen_[seen_next_], xy, kPointBytes);
        seen_next_ = (seen_next_ + 1) % kSeen;
        return p256();
    }

    void release(mbedtls_ecp_group* group) {
        std::lock_guard<std::mutex> hold(lock_);
        for (Kept& kept : kept_) {
            if (kept.group == group) --kept.users;
        }
    }

private:
    static constexpr size_t kPointBytes = 2 * NUM_ECC_BYTES;
    static constexpr size_t kKept = 8;
    static constexpr size_t kSeen = 16;

    struct Kept {
        uint8_t base[kPointBytes];
        mbedtls_ecp_group* group;
        uint64_t used;
        uint32_t users;
    };

    static const uint8_t* g_bytes() {
        static const std::array<uint8_t, kPointBytes> g = [] {
            std::array<uint8_t, kPointBytes> xy{};
            uECC_vli_nativeToBytes(xy.data(), NUM_ECC_BYTES, curve_G);
            uECC_vli_nativeToBytes(xy.data() + NUM_ECC_BYTES, NUM_ECC_BYTES, curve_G + NUM_ECC_WORDS);
            return xy;
        }();
        return g.data();
    }

    std::mutex lock_;
    uint64_t clock_ = 0;
    Kept kept_[kKept] = {};
    uint8_t seen_[kSeen][kPointBytes] = {};
    size_t seen_next_ = 0;
};

Groups& groups() {
    static Groups* const kept = new Groups();
    return *kept;
}

// The group for multiplying one point, held while it lives.
class Lease {
public:
    explicit Lease(const uint8_t* xy) : group_(groups().acquire(xy)) {}
    ~Lease() { groups().release(group_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    mbedtls_ecp_group* group() const { return group_; }

private:
    mbedtls_ecp_group* group_;
};

// result = f(left, right) mod mod, for the modular helpers.
template <class F>
void mod_op(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod, F f) {
    Mpi a, b, m, r;
    if (!mpi_from_native(&a.v, left, NUM_ECC_WORDS) || !mpi_from_native(&b.v, right, NUM_ECC_WORDS) ||
        !mpi_from_native(&m.v, mod, NUM_ECC_WORDS) || f(&r.v, &a.v, &b.v) != 0 ||
        mbedtls_mpi_mod_mpi(&r.v, &r.v, &m.v) != 0 || !mpi_to_native(result, &r.v)) {
        memset(result, 0, 4 * NUM_ECC_WORDS);
    }
}

}  // namespace

extern "C" {

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1
const uECC_word_t curve_p[NUM_ECC_WORDS] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                                            0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
const uECC_word_t curve_n[NUM_ECC_WORDS] = {0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD,
                                            0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF};
const uECC_word_t curve_b[NUM_ECC_WORDS] = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                                            0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};
const uECC_word_t curve_G[2 * NUM_ECC_WORDS] = {
    0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2,
    0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B, 0x4FE342E2};

void uECC_set_rng(uECC_RNG_Function rng_function) { g_rng_function = rng_function; }

uECC_RNG_Function uECC_get_rng(void) { return g_rng_function; }

void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes) {
    memset(native, 0, static_cast<size_t>((num_bytes + 3) / 4) * sizeof(uECC_word_t));
    for (int i = 0; i < num_bytes; ++i) {
        native[i / 4] |= static_cast<uECC_word_t>(bytes[num_bytes - 1 - i]) << (8 * (i % 4));
    }
}

void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native) {
    for (int i = 0; i < num_bytes; ++i) {
        bytes[num_bytes - 1 - i] = static_cast<uint8_t>(native[i / 4] >> (8 * (i % 4)));
    }
}

uECC_word_t uECC_vli_isZero(const uECC_word_t* vli) {
    uECC_word_t bits = 0;
    for (int i = 0; i < NUM_ECC_WORDS; ++i) bits |= vli[i];
    return bits == 0;
}

cmpresult_t uECC_vli_cmp(const uECC_word_t* left, const uECC_word_t* right) {
    for (int i = NUM_ECC_WORDS - 1; i >= 0; --i) {
        if (left[i] > right[i]) return 1;
        if (left[i] < right[i]) return -1;
    }
    return 0;
}

uECC_word_t uECC_vli_sub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right) {
    uint64_t borrow = 0;
    for (int i = 0; i < NUM_ECC_WORDS; ++i) {
        const uint64_t diff = static_cast<uint64_t>(left[i]) - right[i] - borrow;
        result[i] = static_cast<uECC_word_t>(diff);
        borrow = (diff >> 32) & 1u;
    }
    return static_cast<uECC_word_t>(borrow);
}

void uECC_vli_mmod(uECC_word_t* result, uECC_word_t* product, const uECC_word_t* mod) {
    Mpi x, m;
    if (!mpi_from_native(&x.v, product, 2 * NUM_ECC_WORDS) || !mpi_from_native(&m.v, mod, NUM_ECC_WORDS) ||
        mbedtls_mpi_mod_mpi(&x.v, &x.v, &m.v) != 0 || !mpi_to_native(result, &x.v)) {
        memset(result, 0, 4 * NUM_ECC_WORDS);
    }
}

void uECC_vli_modMult(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod) {
    mod_op(result, left, right, mod, mbedtls_mpi_mul_mpi);
}

void uECC_vli_modAdd(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod) {
    mod_op(result, left, right, mod, mbedtls_mpi_add_mpi);
}

void uECC_vli_modSub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod) {
    mod_op(result, left, right, mod, mbedtls_mpi_sub_mpi);
}

void uECC_vli_modInv(uECC_word_t* result, const uECC_word_t* input, const uECC_word_t* mod) {
    Mpi a, m, r;
    if (uECC_vli_isZero(input) || !mpi_from_native(&a.v, input, NUM_ECC_WORDS) ||
        !mpi_from_native(&m.v, mod, NUM_ECC_WORDS) || mbedtls_mpi_inv_mod(&r.v, &a.v, &m.v) != 0 ||
        !mpi_to_native(result, &r.v)) {
        memset(result, 0, 4 * NUM_ECC_WORDS);
    }
}

int uECC_valid_point(const uECC_word_t* point) {
    if (uECC_vli_isZero(point) && uECC_vli_isZero(point + NUM_ECC_WORDS)) return -1;
    if (uECC_vli_cmp(point, curve_p) >= 0 || uECC_vli_cmp(point + NUM_ECC_WORDS, curve_p) >= 0) return -2;
    mbedtls_ecp_group* grp = p256();
    Point p;
    if (grp == nullptr || !point_from_native(&p.v, point)) return -3;
    return mbedtls_ecp_check_pubkey(grp, &p.v) == 0 ? 0 : -3;
}

int uECC_valid_public_key(const uint8_t* public_key) {
    uECC_word_t point[2 * NUM_ECC_WORDS];
    uECC_vli_bytesToNative(point, public_key, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(point + NUM_ECC_WORDS, public_key + NUM_ECC_BYTES, NUM_ECC_BYTES);
    return uECC_valid_point(point);
}

int EccPoint_mult_safer(uECC_word_t* result, const uECC_word_t* point, const uECC_word_t* scalar) {
    mbedtls_ecp_group* grp = p256();
    Point p, r;
    Mpi k;
    if (grp == nullptr || !point_from_native(&p.v, point) || !mpi_from_native(&k.v, scalar, NUM_ECC_WORDS)) {
        return UECC_FAILURE;
    }
    if (mbedtls_ecp_check_privkey(grp, &k.v) != 0 || mbedtls_ecp_check_pubkey(grp, &p.v) != 0) {
        return UECC_FAILURE;
    }
    uint8_t xy[2 * NUM_ECC_BYTES];
    uECC_vli_nativeToBytes(xy, NUM_ECC_BYTES, point);
    uECC_vli_nativeToBytes(xy + NUM_ECC_BYTES, NUM_ECC_BYTES, point + NUM_ECC_WORDS);
    const Lease lease(xy);
    if (mbedtls_ecp_mul(lease.group(), &r.v, &k.v, &p.v, blinding_rng(), nullptr) != 0) return UECC_FAILURE;
    if (mbedtls_ecp_is_zero(&r.v) || !point_to_native(result, &r.v)) return UECC_FAILURE;
    return UECC_SUCCESS;
}

void XYcZ_add(uECC_word_t* X1, uECC_word_t* Y1, uECC_word_t* X2, uECC_word_t* Y2) {
    // t5 = (x2 - x1)², x1 = x1·t5 (B), x2 = x2·t5 (C), y2 = y2 - y1,
    // x3 = (y2 - y1)² - B - C, y1 = y1·(C - B), y3 = (y2 - y1)·(B - x3) - y1·(C - B).
    uECC_word_t t5[NUM_ECC_WORDS];
    uECC_word_t b[NUM_ECC_WORDS];
    uECC_word_t c[NUM_ECC_WORDS];
    uECC_word_t dy[NUM_ECC_WORDS];
    uECC_word_t x3[NUM_ECC_WORDS];
    uECC_vli_modSub(t5, X2, X1, curve_p);
    uECC_vli_modMult(t5, t5, t5, curve_p);
    uECC_vli_modMult(b, X1, t5, curve_p);
    uECC_vli_modMult(c, X2, t5, curve_p);
    uECC_vli_modSub(dy, Y2, Y1, curve_p);
    uECC_vli_modMult(x3, dy, dy, curve_p);
    uECC_vli_modSub(x3, x3, b, curve_p);
    uECC_vli_modSub(x3, x3, c, curve_p);
    uECC_word_t c_minus_b[NUM_ECC_WORDS];
    uECC_vli_modSub(c_minus_b, c, b, curve_p);
    uECC_vli_modMult(Y1, Y1, c_minus_b, curve_p);
    uECC_word_t b_minus_x3[NUM_ECC_WORDS];
    uECC_vli_modSub(b_minus_x3, b, x3, curve_p);
    uECC_vli_modMult(Y2, dy, b_minus_x3, curve_p);
    uECC_vli_modSub(Y2, Y2, Y1, curve_p);
    memcpy(X1, b, sizeof(b));
    memcpy(X2, x3, sizeof(x3));
}

void apply_z(uECC_word_t* X1, uECC_word_t* Y1, const uECC_word_t* Z) {
    uECC_word_t z2[NUM_ECC_WORDS];
    uECC_vli_modMult(z2, Z, Z, curve_p);
    uECC_vli_modMult(X1, X1, z2, curve_p);
    uECC_vli_modMult(z2, z2, Z, curve_p);
    uECC_vli_modMult(Y1, Y1, z2, curve_p);
}

int uECC_make_key(uint8_t* p_public_key, uint8_t* p_private_key) {
    mbedtls_ecp_group* grp = p256();
    Mpi d;
    Point q;
    if (grp == nullptr || g_rng_function == nullptr) return UECC_FAILURE;
    if (mbedtls_ecp_gen_keypair(grp, &d.v, &q.v, library_rng, nullptr) != 0) return UECC_FAILURE;
    if (mbedtls_mpi_write_binary(&d.v, p_private_key, NUM_ECC_BYTES) != 0 || !point_to_bytes(p_public_key, &q.v)) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}

int uECC_shared_secret(const uint8_t* p_public_key, const uint8_t* p_private_key, uint8_t* p_secret) {
    mbedtls_ecp_group* grp = p256();
    Mpi d, z;
    Point q;
    if (grp == nullptr || !point_from_bytes(&q.v, p_public_key) ||
        mbedtls_mpi_read_binary(&d.v, p_private_key, NUM_ECC_BYTES) != 0) {
        return UECC_FAILURE;
    }
    if (mbedtls_ecp_check_pubkey(grp, &q.v) != 0 || mbedtls_ecp_check_privkey(grp, &d.v) != 0) {
        return UECC_FAILURE;
    }
    const Lease lease(p_public_key);
    if (mbedtls_ecdh_compute_shared(lease.group(), &z.v, &q.v, &d.v, blinding_rng(), nullptr) != 0) {
        return UECC_FAILURE;
    }
    return mbedtls_mpi_write_binary(&z.v, p_secret, NUM_ECC_BYTES) == 0 ? UECC_SUCCESS : UECC_FAILURE;
}

// Deterministic nonces (RFC 6979, HMAC-SHA256): a signature never depends on the quality
// of the random source, which only blinds the arithmetic.
int uECC_sign(const uint8_t* p_private_key, const uint8_t* p_message_hash, unsigned p_hash_size, uint8_t* p_signature) {
    mbedtls_ecp_group* grp = p256();
    Mpi d, r, s;
    if (grp == nullptr || g_rng_function == nullptr || p_hash_size == 0) return UECC_FAILURE;
    if (mbedtls_mpi_read_binary(&d.v, p_private_key, NUM_ECC_BYTES) != 0 ||
        mbedtls_ecp_check_privkey(grp, &d.v) != 0) {
        return UECC_FAILURE;
    }
    if (mbedtls_ecdsa_sign_det_ext(grp, &r.v, &s.v, &d.v, p_message_hash, p_hash_size, MBEDTLS_MD_SHA256,
                                   library_rng, nullptr) != 0) {
        return UECC_FAILURE;
    }
    if (mbedtls_mpi_write_binary(&r.v, p_signature, NUM_ECC_BYTES) != 0 ||
        mbedtls_mpi_write_binary(&s.v, p_signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}

int uECC_verify(const uint8_t* p_public_key, const uint8_t* p_message_hash, unsigned p_hash_size,
                const uint8_t* p_signature) {
    mbedtls_ecp_group* grp = p256();
    Point q;
    Mpi r, s;
    if (grp == nullptr || p_hash_size == 0 || !point_from_bytes(&q.v, p_public_key) ||
        mbedtls_mpi_read_binary(&r.v, p_signature, NUM_ECC_BYTES) != 0 ||
        mbedtls_mpi_read_binary(&s.v, p_signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
        return UECC_FAILURE;
    }
    if (mbedtls_ecp_check_pubkey(grp, &q.v) != 0) return UECC_FAILURE;
    return mbedtls_ecdsa_verify(grp, p_message_hash, p_hash_size, &q.v, &r.v, &s.v) == 0 ? UECC_SUCCESS
                                                                                                  : UECC_FAILURE;
}

}  // extern "C"
