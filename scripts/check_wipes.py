#!/usr/bin/env python3
"""Checks in the optimised objects that the wipes of key material are still there.

A plain memset of memory about to be freed or about to leave scope is a dead store, and
the optimiser drops it; vexo_wipe (core/wipe.h) is an out-of-line function whose stores
the compiler must make. So in the run command's build (RelWithDebInfo) every function
below must still call vexo_wipe at least as often as the table says, counting the
copies of the wipes of the functions inlined into it; and vexo_wipe itself must still
store zero bytes. A wipe that becomes a memset, or is dropped, makes the count fall.

Usage: scripts/check_wipes.py BUILD_DIR (the run command's build, build/run).
When a wipe is added or moved, its function's row is added or updated here.
"""
import glob
import os
import re
import subprocess
import sys

# (source, function, wipe calls at least). Functions as `objdump -C` names them, without
# their parameters, clones and anonymous namespace.
SITES = [
    ("targets/r27/vexo_hal/vexo_hal_crypto_storage.cpp", "vexo_hal_crypto_storage_free", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto_storage.cpp", "vexo_hal_crypto_storage_check_key_slot_is_free", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto_storage.cpp", "vexo_hal_crypto_storage_write", 6),
    ("targets/r27/vexo_hal/vexo_hal_crypto_storage_derive.cpp", "vexo_hal_crypto_storage_gen_csr_der_ecdsa256", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto_storage_csr_key.cpp", "engine_key_free", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto.cpp", "wrap_run", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto.cpp", "vexo_hal_crypto_aes_deinit", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto.cpp", "vexo_hal_crypto_ecdsa_deinit", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto.cpp", "vexo_hal_crypto_hmac_deinit", 1),
    ("targets/r27/vexo_hal/vexo_hal_crypto.cpp", "vexo_hal_crypto_hmac_wrap_key", 1),
    ("applications/services/crypto_backup/crypto_backup_server.cpp", "crypto_backup_server_thread_callback", 1),
    ("applications/services/crypto_backup/crypto_backup_server.cpp", "crypto_backup_server_thread_state_callback", 1),
    ("applications/services/ble/worker/ble_worker_security.cpp", "ble_worker_handle_security_keys", 2),
    ("applications/services/ble/worker/ble_security.cpp", "ble_security_free", 1),
    ("applications/services/ble/worker/ble_security.cpp", "ble_security_load_data", 1),
    ("applications/services/ble/worker/ble_security.cpp", "ble_security_delete_data", 1),
    ("applications/services/ble/worker/ble_security.cpp", "ble_security_generate_and_set_irk", 1),
    ("applications/services/wifi/wifi.cpp", "wifi_intercom_rx_callback", 1),
    ("applications/services/wifi/wifi.cpp", "wifi_event_queue_callback", 1),
    ("applications/services/wifi/wifi.cpp", "wifi_backend_info_callback", 3),
    ("applications/system/crypto/crypto_command_gen.cpp", "fill_random", 1),
    ("applications/system/crypto_test/crypto_test_engine.cpp", "crypto_aes_test_custom_size_key", 2),
    ("applications/system/crypto_test/crypto_test_engine.cpp", "crypto_ecdsa_command", 1),
    ("applications/system/crypto_test/crypto_test_engine.cpp", "crypto_hmac_command", 1),
    ("applications/system/crypto_test/crypto_test_psa.cpp", "crypto_mbedtls_edsa_command", 4),
    ("applications/system/crypto_test/crypto_test_psa.cpp", "crypto_csr_command", 1),
    ("lib/matter_glue/platform/kvx/crypto_support.cpp", "chip::Crypto::ClearSecretData", 1),
    ("lib/matter_glue/platform/kvx/crypto_hash.cpp", "chip::Crypto::Hash_SHA256_stream::Clear", 1),
    ("lib/matter_glue/platform/kvx/crypto_p256.cpp", "chip::Crypto::P256Keypair::Serialize", 1),
    ("lib/matter_glue/platform/kvx/crypto_p256.cpp", "chip::Crypto::P256Keypair::Clear", 1),
    ("lib/matter_glue/platform/kvx/crypto_spake2p.cpp", "chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate", 1),
    ("lib/matter_glue/platform/kvx/crypto_spake2p.cpp", "chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC::FELoad", 1),
    ("lib/matter_glue/platform/kvx/crypto_spake2p.cpp", "chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC::ComputeL", 2),
    ("lib/matter_glue/platform/kvx/crypto_spake2p.cpp", "chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC::Clear", 11),
    ("lib/matter_glue/providers/kvx_operational_keystore.cpp",
     "chip::DeviceLayer::KVX::KvxOperationalKeystore::SignWithOpKeypair", 1),
    ("lib/matter_glue/providers/kvx_operational_keystore.cpp",
     "chip::DeviceLayer::KVX::KvxOperationalKeystore::CommitOpKeypairForFabric", 1),
]

WIPE_SOURCE = "core_libs/lib/vexo/core/wipe.cpp"
# A call of the wipe, or of the Matter port's wipe, which is the same wipe.
WIPE_CALL = re.compile(r"\sR_\w+\s+(vexo_wipe|chip::Crypto::ClearSecretData\(void\*, unsigned long\))([-+]0x[0-9a-f]+)?$")
# A zero byte stored through a register (x86-64 or AArch64 hosts): the wipe's own store.
ZERO_STORE = re.compile(r"\bmovb\s+\$0x0,\(%\w+\)|\bstrb\s+wzr,")


def object_of(build, source):
    """The object file CMake made of `source` in `build`."""
    base = os.path.basename(source)
    for path in glob.glob(os.path.join(build, "**", base + ".o"), recursive=True):
        relative = os.path.relpath(path, build)
        if re.sub(r"/CMakeFiles/[^/]+\.dir", "", relative)[: -len(".o")] == source:
            return path
    return None


def function_name(symbol):
    name = re.sub(r" \[clone [^\]]*\]", "", symbol).replace("(anonymous namespace)::", "")
    return name.split("(", 1)[0]


def disassembly(path):
    """Each function's lines, by name (clones summed under their function)."""
    text = subprocess.run(["objdump", "-dr", "-C", "--no-show-raw-insn", path], check=True, capture_output=True,
                          text=True).stdout
    functions = {}
    current = None
    for line in text.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            current = functions.setdefault(function_name(header.group(1)), [])
        elif current is not None:
            current.append(line)
    return functions


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    problems = []
    cache = {}

    def functions_of(source):
        if source not in cache:
            path = object_of(build, source)
            cache[source] = disassembly(path) if path else None
        return cache[source]

    wipe = functions_of(WIPE_SOURCE)
    if wipe is None or "vexo_wipe" not in wipe:
        problems.append(f"{WIPE_SOURCE}: no vexo_wipe in its object")
    elif not any(ZERO_STORE.search(line) for line in wipe["vexo_wipe"]):
        problems.append(f"{WIPE_SOURCE}: vexo_wipe stores no zero bytes any more")

    for source, function, wanted in SITES:
        functions = functions_of(source)
        if functions is None:
            problems.append(f"{source}: no object in {build}")
            continue
        if function not in functions:
            problems.append(f"{source}: no function {function} in its object")
            continue
        calls = sum(1 for line in functions[function] if WIPE_CALL.search(line))
        if calls < wanted:
            problems.append(f"{source}: {function} calls the wipe {calls} times, at least {wanted} wanted")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(f"{len(problems)} wipe(s) of key material missing from the optimised build")
    print(f"Wipes of key material kept in {len(SITES)} functions of the optimised build")


if __name__ == "__main__":
    main()
