// "netstat": the state of the local network stack, its connection table or its pool
// statistics, once or every second (-c). A row of the generated command table.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "core/vexo_string.h"
#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tcp_pcb;
struct udp_pcb;
struct tcp_seg;

typedef struct {
    bool continuous;
    bool help;
    bool stats;
} NetstatCliArguments;

// The names of the stack's TCP states 0 to 10; any other prints "UNKNOWN".
#define NETSTAT_CLI_TCP_STATE_COUNT 11u
extern const char* const netstat_cli_connection_state_string_map[NETSTAT_CLI_TCP_STATE_COUNT];

void netstat_cli_command_entry(PipeSide* pipe, VexoString* args_string, void* context);
void netstat_cli_parse_arguments(VexoString* args_string, NetstatCliArguments* args);
void netstat_cli_print_command_usage(void);
bool netstat_cli_print_pcb_table(void);
bool netstat_cli_print_memp_stats(void);
void netstat_cli_print_tcp_pcb_entry(const struct tcp_pcb* pcb, VexoString* buffer);
void netstat_cli_print_udp_pcb_entry(const struct udp_pcb* pcb, VexoString* buffer);
// "*" for a missing or unspecified address, else its text; then ":" and the port, or
// ":*" for port 0.
void netstat_cli_format_ip_port(const ip_addr_t* ip, uint16_t port, VexoString* buffer);
// The bytes of a segment list: each segment's data, plus 1 when it carries SYN or FIN.
uint32_t netstat_cli_get_tcp_seg_bytes_count(const struct tcp_seg* seg);

#ifdef __cplusplus
}
#endif
