// "netstat": its arguments and usage, the connection table with listening, bound and
// connected control blocks, the pool statistics, and the continuous mode.
#include "network/netstat_cli.h"

#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"
#include "network/network.h"

namespace {

using shelltest::Rig;

// The shell's prompt after a command ends; run() and read_until() treat its arrival as the end of
// that command's output.
const std::string kPrompt = "\r\n917>: ";
// The table's header, and the whole output when no control block exists; each printed row ends
// with \033[0K, erase to the end of the line, before CRLF.
const std::string kHeader =
    "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n";
// Printed alone for -h or --help, and after an "Unknown argument" line for any word the parser
// does not know.
const std::string kUsage =
    "Usage: netstat [options]\r\n"
    "Print network stack state.\r\n"
    "Options:\r\n"
    "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
    "  -s, --stats         Show lwIP buffer statistics\r\n"
    "  -h, --help          Show this help message\r\n";

void run_with_netstat(void (*scenario)(Rig& rig)) {
    // The lambda handed to run_on_tester captures nothing, so it reaches the scenario through this
    // static, which each call overwrites before the run.
    static void (*body)(Rig&);
    body = scenario;
    shelltest::run_on_tester([] {
        // The stack must run before a scenario creates control blocks or netstat reads its tables;
        // this returns only once the stack's thread runs.
        network_on_system_start();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "netstat", CliCommandFlagDefault, netstat_cli_command_entry, nullptr,
                                    2048);
        Rig rig;
        rig.start(registry);
        body(rig);
        rig.stop();
        cli_registry_free(registry);
    });
}

// Everything printed until `end` (more than a pipe's worth comes in several pieces).
std::string read_until(Rig& rig, std::string output, const std::string& end) {
    // Stops when the output ends with `end`, or after 100 rounds of settle and drain, so a missing
    // `end` returns what came rather than hanging. The size test comes first because otherwise
    // output.size() - end.size() wraps around and substr throws.
    for (int i = 0; i < 100 && (output.size() < end.size() || output.substr(output.size() - end.size()) != end); ++i) {
        shelltest::settle();
        output += shelltest::drain(rig.terminal());
    }
    return output;
}

// What the command printed between its echo and the next prompt.
std::string run(Rig& rig, const std::string& line) {
    // The shell echoes the typed line with CRLF, so the reply starts with the echo and, once
    // read_until returns, ends with the prompt.
    std::string output = read_until(rig, rig.type(line + "\r"), kPrompt);
    const std::string echo = line + "\r\n";
    EXPECT_EQ(output.substr(0, echo.size()), echo);
    EXPECT_EQ(output.substr(output.size() - kPrompt.size()), kPrompt);
    // Strips both: for "netstat", the 9-character echo "netstat\r\n" and the trailing prompt are
    // cut, leaving only the command's own text.
    return output.substr(echo.size(), output.size() - echo.size() - kPrompt.size());
}

TEST(Netstat, HelpAndUnknownArgumentsPrintTheUsage) {
    run_with_netstat([](Rig& rig) {
        EXPECT_EQ(run(rig, "netstat -h"), kUsage);
        // --help wins over a later -c: the usage is printed once and the prompt returns, with no
        // continuous output.
        EXPECT_EQ(run(rig, "netstat --help -c"), kUsage);
        // The unknown word ends the parsing: no continuous mode.
        EXPECT_EQ(run(rig, "netstat -x -c"), "Unknown argument: -x\r\n" + kUsage);
        // Any word that is not an option is unknown, even after a valid -s, and no statistics are
        // printed.
        EXPECT_EQ(run(rig, "netstat -s junk"), "Unknown argument: junk\r\n" + kUsage);
    });
}

TEST(Netstat, WithNoControlBlocksTheTableIsTheHeader) {
    run_with_netstat([](Rig& rig) { EXPECT_EQ(run(rig, "netstat"), kHeader); });
}

TEST(Netstat, ListenersBoundAndConnectedBlocksInTheStacksOrder) {
    run_with_netstat([](Rig& rig) {
        // The test thread is not the stack's, so it creates and changes control blocks only under
        // the core lock.
        LOCK_TCPIP_CORE();
        struct tcp_pcb* listener = tcp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_EQ(tcp_bind(listener, IP6_ADDR_ANY, 5540), ERR_OK);
        // tcp_listen returns a new listening block in place of the one passed in, so the variable
        // must take its result.
        listener = tcp_listen(listener);
        struct tcp_pcb* bound = tcp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t local;
        ipaddr_aton("fe80::211:22ff:fe33:4455", &local);
        ASSERT_EQ(tcp_bind(bound, &local, 0), ERR_OK);  // gets an ephemeral port
        // Read back because the stack picks the ephemeral port, and the expected row has to name
        // it.
        const uint16_t bound_port = bound->local_port;
        struct udp_pcb* udp = udp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_EQ(udp_bind(udp, IP6_ADDR_ANY, 5353), ERR_OK);
        struct udp_pcb* connected = udp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t remote;
        ipaddr_aton("fe80::99:1", &remote);
        ASSERT_EQ(udp_bind(connected, &local, 40000), ERR_OK);
        ASSERT_EQ(udp_connect(connected, &remote, 5540), ERR_OK);
        UNLOCK_TCPIP_CORE();

        char bound_row[128];
        // %-22s pads the local address to its column, but "address:port" here is longer than 22
        // characters, so one space alone separates it from *:*.
        snprintf(bound_row, sizeof bound_row, "TCP    0      0      %-22s *:*                    CLOSED\033[0K\r\n",
                 ("FE80::211:22FF:FE33:4455:" + std::to_string(bound_port)).c_str());
        // TCP rows come before UDP rows; the connected UDP block, bound last, is listed before the
        // other. Addresses print in upper case, and UDP rows leave the state column empty.
        const std::string expected = kHeader +
            "TCP    0      0      *:5540                 *:*                    LISTEN\033[0K\r\n" +
            bound_row +
            "UDP    0      0      FE80::211:22FF:FE33:4455:40000 FE80::99:1:5540       \033[0K\r\n"
            "UDP    0      0      *:5353                 *:*                   \033[0K\r\n";
        EXPECT_EQ(run(rig, "netstat"), expected);

        LOCK_TCPIP_CORE();
        tcp_close(listener);
        tcp_close(bound);
        udp_remove(udp);
        udp_remove(connected);
        UNLOCK_TCPIP_CORE();
        // With every block closed or removed, the table is back to the header alone.
        EXPECT_EQ(run(rig, "netstat"), kHeader);
    });
}

TEST(Netstat, SegmentBytesCountSynAndFinAsOneEach) {
    shelltest::run_on_tester([] {
        struct tcp_hdr headers[3] = {};
        TCPH_FLAGS_SET(&headers[0], TCP_SYN);
        TCPH_FLAGS_SET(&headers[1], TCP_ACK);
        TCPH_FLAGS_SET(&headers[2], TCP_FIN | TCP_ACK);
        // Zero-initialised, so the last segment's next is null and ends the list.
        struct tcp_seg segs[3] = {};
        segs[0].len = 0;
        segs[0].tcphdr = &headers[0];
        segs[0].next = &segs[1];
        segs[1].len = 100;
        segs[1].tcphdr = &headers[1];
        segs[1].next = &segs[2];
        segs[2].len = 7;
        segs[2].tcphdr = &headers[2];
        // SYN alone gives 0 + 1, the ACK-only segment 100, FIN with ACK 7 + 1: 109 in all.
        EXPECT_EQ(netstat_cli_get_tcp_seg_bytes_count(&segs[0]), 109u);
        // An empty list counts 0.
        EXPECT_EQ(netstat_cli_get_tcp_seg_bytes_count(nullptr), 0u);
    });
}

TEST(Netstat, PoolStatisticsOneRowAPool) {
    run_with_netstat([](Rig& rig) {
        LOCK_TCPIP_CORE();
        struct udp_pcb* a = udp_new();
        struct udp_pcb* b = udp_new();
        // Two blocks allocated and one freed: one in use, and a watermark of two.
        udp_remove(b);
        UNLOCK_TCPIP_CORE();
        const std::string output = run(rig, "netstat -s");
        std::vector<std::string> lines;
        // Splits on CRLF; any text after the last CRLF is dropped.
        for (size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2) {
            lines.push_back(output.substr(at, end - at));
        }
        // The header plus one row for each of 16 pools.
        ASSERT_EQ(lines.size(), 17u) << output;
        EXPECT_EQ(lines[0], "Pool                   Used  Total Watermark Errors  %Util\033[0K");
        // Each row starts with the pool name padded to 20 columns; RAW_PCB comes first.
        EXPECT_EQ(lines[1].substr(0, 20), "RAW_PCB             ");
        // One of four UDP blocks in use, two at most: 25 %.
        EXPECT_EQ(lines[2], "UDP_PCB                   1      4         2      0     25\033[0K");
        EXPECT_EQ(lines[15].substr(0, 20), "PBUF_REF/ROM        ");
        EXPECT_EQ(lines[16].substr(0, 20), "PBUF_POOL           ");
        LOCK_TCPIP_CORE();
        udp_remove(a);
        UNLOCK_TCPIP_CORE();
    });
}

TEST(Netstat, ContinuousModeRefreshesEverySecondUntilCtrlC) {
    run_with_netstat([](Rig& rig) {
        // Each refresh starts with \033[1;1H, cursor home, and ends with \033[0J, clear to the end
        // of the screen, so waiting for \033[0J collects one whole refresh.
        std::string output = read_until(rig, rig.type("netstat -s -c\r"), "\033[0J");
        ASSERT_EQ(output.substr(0, 21), "netstat -s -c\r\n\033[1;1H");
        EXPECT_NE(output.find("\033[0J"), std::string::npos);
        EXPECT_NE(output.find("UDP_PCB"), std::string::npos);
        vexo_delay_ms(900);
        // 900 ms after the first refresh nothing more has come; 100 ms later the second one has,
        // about one second after the first.
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        vexo_delay_ms(100);
        output = read_until(rig, shelltest::drain(rig.terminal()), "\033[0J");
        EXPECT_EQ(output.substr(0, 6), "\033[1;1H");
        EXPECT_NE(output.find("PBUF_POOL"), std::string::npos);
        // Ctrl-C (byte 0x03) ends continuous mode: within 1.1 s only the prompt arrives, with no
        // further refresh.
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(1100);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt);
    });
}

}  // namespace
