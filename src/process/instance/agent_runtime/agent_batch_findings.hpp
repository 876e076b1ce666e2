#pragma once

// What one batch of output says about an agent, in the terms the agent state reads: the
// screen, the prompts on it, the terminal title and the program's own status reports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace plax {

/// How a tool's activity shows: by screen changes (most tools), by its title only, by
/// screen changes until it shows a title, or by the first word of its title.
enum class AgentActivityKind : uint8_t {
  Default = 0,
  TitleOnly = 1,
  TitleOnceShown = 2,
  TitleWord = 3
};

/// The screen prompt of a batch: -1 not evaluated, 0 none, 1 permission, 2 selection.
using ScreenPromptState = int8_t;
inline constexpr ScreenPromptState kScreenPromptNotEvaluated = -1;
inline constexpr ScreenPromptState kScreenPromptNone = 0;
inline constexpr ScreenPromptState kScreenPromptPermission = 1;
inline constexpr ScreenPromptState kScreenPromptSelection = 2;

/// What the batch did to the terminal title.
enum class TitleState : uint8_t {
  SetUnchanged = 0,
  SetChanged = 1,
  NoUpdate = 2,
  Cleared = 4,
  /// A title that asks the user to act.
  RequestsAction = 5,
};

/// The first word of a title, for tools that announce their state there.
enum class TitleWord : uint8_t { Working = 0, Ready = 1, Other = 2 };

/// The program statuses changed in the batch.
struct ProgramStatusFindings {
  /// 0 none, 1 idle, 2 blocked, 3 working.
  uint8_t activity = 0;
  /// 255 none.
  uint8_t attention_kind = 255;
  uint32_t updates = 0;
  uint32_t updates_to_idle = 0;
};

/// What the output events' title step made of a batch: the screen prompt as the title may
/// have replaced it, the title's state, whether the stored title changed, and its first word
/// (for tools judged by it). The one title state of a run lives in that step.
struct TitleFindings {
  ScreenPromptState screen_prompt = kScreenPromptNotEvaluated;
  TitleState title_state = TitleState::NoUpdate;
  bool title_changed = false;
  TitleWord title_word = TitleWord::Other;
};

struct AgentBatchFindings {
  bool screen_changed = false;
  ScreenPromptState screen_prompt = kScreenPromptNotEvaluated;
  TitleState title_state = TitleState::NoUpdate;
  /// The title differs from the one stored before the batch.
  bool title_changed = false;
  TitleWord title_word = TitleWord::Other;
  AgentActivityKind activity_kind = AgentActivityKind::Default;
  std::optional<ProgramStatusFindings> program_status;
};

/// Leading white space skipped, the leading run of ASCII letters in any case: "working" is
/// Working, "ready" is Ready, anything else (an empty run too) is Other.
TitleWord title_word_of(std::string_view title);

}  // namespace plax
