#pragma once

// The terminal a program sees when it asks: a VT420-class terminal with 8 x 16 pixel cells
// and a fixed dark and light colour scheme. The questions one batch of output asked are
// answered together, as one protocol message written into the program's input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/pty/pty_writer/pty_writer.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/terminal_event_collector.hpp"

namespace plax {

/// The primary device-attribute answer, sent once for every such question.
inline constexpr std::string_view kPrimaryAttributesReply = "\x1b[?64;1;2;6;22c";
inline constexpr std::string_view kSecondaryAttributesReply = "\x1b[>41;1;0c";

/// The OSC 10 or 11 colour report of `code` with `color` (rrrr/gggg/bbbb), ended by ST.
std::string format_osc_color_reply_st(uint8_t code, std::string_view color);
/// The same, ended by BEL.
std::string format_osc_color_reply_bel(uint8_t code, std::string_view color);

/// The answer to one question, empty when it gets none.
std::string encode_terminal_query_reply(const terminal::TerminalEvent& query, bool dark);

/// The answers to what one batch asked, in the order asked, the primary device-attribute
/// answers last.
std::string encode_terminal_query_replies(const terminal::TerminalEventCollector& sink);

/// The questions and clipboard writes of one batch, bounded as the terminal answers them.
terminal::TerminalEventCollector collect_terminal_queries(
    std::vector<terminal::TerminalEvent> events, bool dark);

/// Writes the answers of a batch into the program's input as one protocol message; a
/// refusal drops them (the writer counts it), and questions beyond the bound are recorded
/// as suppressed.
void answer_terminal_queries(PtyWriter& writer, const terminal::TerminalEventCollector& sink);

}  // namespace plax
