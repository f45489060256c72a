// "netstat": the local network stack's connection table (its TCP and UDP control
// blocks) or its memory-pool statistics, once or refreshed every second.
//
// The stack's tables are copied into a string under its core lock; printing to the
// pipe happens after the lock is released.
#include "network/netstat_cli.h"

#include <stdio.h>
#include <string.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "core/kernel.h"
#include "lwip/ip_addr.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"

namespace {

constexpr uint32_t kRefreshMs = 1000;

// Widens a value for the %lu conversions.
unsigned long ul(uint32_t value) { return static_cast<unsigned long>(value); }

}  // namespace

extern "C" {

// Indexed by lwIP's tcp_state value, in the order of that enum from CLOSED to TIME-WAIT. A state
// at or past the count prints as UNKNOWN.
const char* const netstat_cli_connection_state_string_map[NETSTAT_CLI_TCP_STATE_COUNT] = {
    "CLOSED",     "LISTEN",     "SYN-SENT",   "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",    "LAST-ACK",     "TIME-WAIT",
};

void netstat_cli_print_command_usage(void) {
    puts("Usage: netstat [options]\r");
    puts("Print network stack state.\r");
    puts("Options:\r");
    puts("  -c, --continuous    Continuous output mode (refresh every 1s)\r");
    puts("  -s, --stats         Show lwIP buffer statistics\r");
    puts("  -h, --help          Show this help message\r");
}

// The arguments are zeroed first, so any flag not given stays false. The first unknown word sets
// help and stops parsing: "-c -x -s" sets continuous and help but not stats.
void netstat_cli_parse_arguments(VexoString* args_string, NetstatCliArguments* args) {
    memset(args, 0, sizeof(*args));
    vexo_string_trim(args_string, " ");
    VexoString* word = vexo_string_alloc();
    while (args_read_string_and_trim(args_string, word)) {
        if (vexo_string_equal_str(word, "-c") || vexo_string_equal_str(word, "--continuous")) {
            args->continuous = true;
        } else if (vexo_string_equal_str(word, "-s") || vexo_string_equal_str(word, "--stats")) {
            args->stats = true;
        } else if (vexo_string_equal_str(word, "-h") || vexo_string_equal_str(word, "--help")) {
            args->help = true;
        } else {
            printf("Unknown argument: %s\r\n", vexo_string_get_cstr(word));
            args->help = true;
            break;
        }
    }
    vexo_string_free(word);
}

// A null or any-address prints "*", and port 0 prints "*", so a listener on any address and port
// 80 shows "*:80".
void netstat_cli_format_ip_port(const ip_addr_t* ip, uint16_t port, VexoString* buffer) {
    char text[IP6ADDR_STRLEN_MAX];
    if (ip == nullptr || ip_addr_isany(ip)) {
        strcpy(text, "*");
    } else {
        ipaddr_ntoa_r(ip, text, sizeof(text));
    }
    if (port == 0) {
        vexo_string_cat_printf(buffer, "%s:*", text);
    } else {
        vexo_string_cat_printf(buffer, "%s:%hu", text, port);
    }
}

// Sums the payload lengths along the segment chain. A SYN or FIN adds one, since each takes a
// sequence number: 100 bytes with FIN count as 101.
uint32_t netstat_cli_get_tcp_seg_bytes_count(const struct tcp_seg* seg) {
    uint32_t bytes = 0;
    for (; seg != nullptr; seg = seg->next) {
        bytes += seg->len;
        if (seg->tcphdr != nullptr && (TCPH_FLAGS(seg->tcphdr) & (TCP_SYN | TCP_FIN)) != 0) bytes += 1;
    }
    return bytes;
}

// CLOSED and LISTEN control blocks have no peer, so their foreign address is "*:*". A listener's
// Recv-Q shows pending accepts when the backlog is compiled in. Other states show refused data as
// Recv-Q and unsent plus unacknowledged bytes as Send-Q.
void netstat_cli_print_tcp_pcb_entry(const struct tcp_pcb* pcb, VexoString* buffer) {
    VexoString* local = vexo_string_alloc();
    VexoString* foreign = vexo_string_alloc();
    netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local);
    uint32_t recv_q = 0;
    uint32_t send_q = 0;
    if (pcb->state == CLOSED || pcb->state == LISTEN) {
        netstat_cli_format_ip_port(nullptr, 0, foreign);
#if TCP_LISTEN_BACKLOG
        // In lwIP, control blocks in the LISTEN state are tcp_pcb_listen structures, which hold
        // the accept count.
        if (pcb->state == LISTEN) recv_q = reinterpret_cast<const struct tcp_pcb_listen*>(pcb)->accepts_pending;
#endif
    } else {
        netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, foreign);
        recv_q = pcb->refused_data != nullptr ? pcb->refused_data->tot_len : 0;
        send_q = netstat_cli_get_tcp_seg_bytes_count(pcb->unsent) + netstat_cli_get_tcp_seg_bytes_count(pcb->unacked);
    }
    const uint32_t state = static_cast<uint32_t>(pcb->state);
    const char* state_name =
        state < NETSTAT_CLI_TCP_STATE_COUNT ? netstat_cli_connection_state_string_map[state] : "UNKNOWN";
    // \033[0K clears the rest of the line, so a refreshed row leaves nothing behind from a longer
    // row before it.
    vexo_string_cat_printf(buffer, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", ul(recv_q), ul(send_q),
                           vexo_string_get_cstr(local), vexo_string_get_cstr(foreign), state_name);
    vexo_string_free(local);
    vexo_string_free(foreign);
}

// lwIP keeps no queue counts for UDP here, so both queues print as 0 and no state column is added.
void netstat_cli_print_udp_pcb_entry(const struct udp_pcb* pcb, VexoString* buffer) {
    VexoString* local = vexo_string_alloc();
    VexoString* foreign = vexo_string_alloc();
    netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local);
    netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, foreign);
    vexo_string_cat_printf(buffer, "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", ul(0), ul(0),
                           vexo_string_get_cstr(local), vexo_string_get_cstr(foreign));
    vexo_string_free(local);
    vexo_string_free(foreign);
}

// The header is printed before the lock is taken. Rows from every TCP list and the UDP list are
// gathered into a string under the core lock and printed only after unlocking, so pipe output
// never holds the stack lock.
bool netstat_cli_print_pcb_table(void) {
    printf("%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address",
           "Foreign Address", "State");
    VexoString* rows = vexo_string_alloc();
    LOCK_TCPIP_CORE();
    for (size_t list = 0; list < NUM_TCP_PCB_LISTS; ++list) {
        for (const struct tcp_pcb* pcb = *tcp_pcb_lists[list]; pcb != nullptr; pcb = pcb->next) {
            netstat_cli_print_tcp_pcb_entry(pcb, rows);
        }
    }
    for (const struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
        netstat_cli_print_udp_pcb_entry(pcb, rows);
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vexo_string_get_cstr(rows));
    vexo_string_free(rows);
    return true;
}

// Utilisation is used × 100 / available in integer arithmetic, for example 3 of 8 gives 37. A pool
// with nothing available shows 0 instead of dividing by zero.
bool netstat_cli_print_memp_stats(void) {
    printf("%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    VexoString* rows = vexo_string_alloc();
    LOCK_TCPIP_CORE();
    for (uint32_t i = 0; i < LWIP_PORT_POOL_COUNT; ++i) {
        const LwipPortPoolStats stats = lwip_port_pool_stats(lwip_port_pool_type(i));
        const uint32_t util = stats.avail == 0 ? 0 : uint32_t{stats.used} * 100u / stats.avail;
        vexo_string_cat_printf(rows, "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", stats.desc,
                               static_cast<unsigned>(stats.used), static_cast<unsigned>(stats.avail),
                               static_cast<unsigned>(stats.max), stats.err, ul(util));
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vexo_string_get_cstr(rows));
    vexo_string_free(rows);
    return true;
}

// Help, including after an unknown argument, prints only the usage. Without -c, one table is
// printed. In continuous mode, each round checks for a broken pipe or an ETX character, redraws
// from the top-left, clears the rest of the screen, flushes, then waits a second.
void netstat_cli_command_entry(PipeSide* pipe, VexoString* args_string, void* context) {
    (void)context;
    NetstatCliArguments args;
    netstat_cli_parse_arguments(args_string, &args);
    if (args.help) {
        netstat_cli_print_command_usage();
        return;
    }
    bool (*print_table)(void) = args.stats ? netstat_cli_print_memp_stats : netstat_cli_print_pcb_table;
    if (!args.continuous) {
        print_table();
        return;
    }
    for (;;) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) break;
        // Moving the cursor home and clearing below the table with \033[0J lets each refresh
        // overwrite the previous one in place.
        printf("\033[1;1H");
        const bool printed = print_table();
        printf("\033[0J");
        fflush(stdout);
        if (!printed) break;
        vexo_delay_ms(kRefreshMs);
    }
}

}  // extern "C"
