#include "ble_usart_echo/ble_usart_echo_test_support.h"
