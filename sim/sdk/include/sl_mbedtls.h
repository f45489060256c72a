// The crypto library's threading glue.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Installs the crypto library's locks.
void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif
