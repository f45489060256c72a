/*
 * Builds terminal escape strings that pin a status row, showing a board's light colour, switch
 * position and held buttons, to the bottom line. status_line_open removes that row from the scroll
 * region, status_line_draw repaints it with the cursor saved and restored, and status_line_close
 * restores the full region and clears it.
 */
#include "board/status_line.h"

namespace sim::board {
namespace {

constexpr char kHint[] = "  Ctrl+T ? for the board's keys";
constexpr const char* kButtons[] = {"ok", "back", "start"};
constexpr const char* kPositions[] = {"kova", "status", "off", "apps", "settings"};

std::string csi(const std::string& body) { return "\033[" + body; }

}  // namespace

std::string status_line_text(const BoardView& view, unsigned columns) {
    std::string plain = " light ";
    // Four of the five spaces after cell_at become the colour swatch, leaving one before the hex
    // value.
    const size_t cell_at = plain.size();
    plain += "     " + view.light.hex() + "  switch " +
             (view.switch_position < 5 ? kPositions[view.switch_position] : "?") + "  held";
    bool any = false;
    for (uint8_t i = 0; i < 3; ++i) {
        if (!view.held[i]) continue;
        plain += std::string(" ") + kButtons[i];
        any = true;
    }
    if (!any) plain += " -";
    if (plain.size() + sizeof kHint - 1 <= columns) plain += kHint;
    // Escape codes are added after truncation, so only visible text counts toward columns.
    if (plain.size() > columns) plain.resize(columns);
    // Too narrow for the whole swatch, so the line is returned uncoloured.
    if (plain.size() < cell_at + 4) return plain;
    const std::string colour = std::to_string(view.light.r) + ";" + std::to_string(view.light.g) + ";" +
                               std::to_string(view.light.b);
    return plain.substr(0, cell_at) + csi("48;2;" + colour + "m") + "    " + csi("0m") + plain.substr(cell_at + 4);
}

std::string status_line_draw(const BoardView& view, unsigned rows, unsigned columns) {
    return "\0337" + csi(std::to_string(rows) + ";1H") + csi("2K") + csi("7m") + status_line_text(view, columns) +
           csi("0m") + "\0338";
}

std::string status_line_open(unsigned rows) {
    // A new line first, so that a cursor on the bottom row moves into the scroll region.
    return "\n" + csi("A") + "\0337" + csi("1;" + std::to_string(rows - 1) + "r") + "\0338";
}

std::string status_line_close(unsigned rows) {
    return "\0337" + csi("r") + csi(std::to_string(rows) + ";1H") + csi("2K") + "\0338";
}

}  // namespace sim::board
