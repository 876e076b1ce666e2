#pragma once

// SQL shared by the batches of migrations 75 to 129, and the batches that
// live in their own source files. The fragments are macros so that they can
// be glued into the batch texts as compile-time string literals.

#include <string_view>

/// A random lower-case UUID version 4 (version digit 4, variant digit 8, 9, a
/// or b), evaluated afresh for every row.
#define PLAX_SQL_RANDOM_UUID_V4                                                              \
  "(lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||"                \
  " substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', (random() & 3) + 1, 1) ||" \
  " substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))))"

/// The default workspace: the one the setting names in canonical decimal form,
/// else the first by position and id (NULL when there is none).
#define PLAX_SQL_DEFAULT_WORKSPACE_ID                                                            \
  "COALESCE((SELECT w.id FROM settings s JOIN workspaces w ON w.id = CAST(s.value AS INTEGER)"   \
  " WHERE s.key = 'default_workspace_id' AND CAST(CAST(s.value AS INTEGER) AS TEXT) = s.value)," \
  " (SELECT id FROM workspaces ORDER BY position, id LIMIT 1))"

// The six built-in global prompt templates. Migration 79 inserts these texts
// and migration 100 recognises unedited copies by comparing with them, so both
// must use the very same literals.
#define PLAX_BUILTIN_TEMPLATE_1_NAME "Explore Plax MCP"
#define PLAX_BUILTIN_TEMPLATE_1_DESCRIPTION "Discover available Plax MCP capabilities."
#define PLAX_BUILTIN_TEMPLATE_1_BODY                                                           \
  "Find out whether the Plax MCP tools are available in this session. If they are, call "      \
  "whoami, list_projects, select_project for the current project and help.\n\nThen summarise " \
  "the context: who you are in Plax, which projects and processes you can see, and what the "  \
  "tools let you do. Offer a few example requests I could make next. Do not change anything "  \
  "while exploring."
#define PLAX_BUILTIN_TEMPLATE_1_ORIGIN "plax:builtin:prompt-template:explore-plax-mcp"
#define PLAX_BUILTIN_TEMPLATE_1_SYNC_ID "c350fb2c-a36f-4021-a2c5-20cd75fe4423"

#define PLAX_BUILTIN_TEMPLATE_2_NAME "Review with Plax agents"
#define PLAX_BUILTIN_TEMPLATE_2_DESCRIPTION "Use Plax MCP to coordinate parallel reviewers."
#define PLAX_BUILTIN_TEMPLATE_2_BODY                                                           \
  "Run an independent review of the current change with Plax MCP. Start a few read-only "      \
  "reviewer agents, each focused on a different concern (correctness, tests, security, "       \
  "clarity). Set a wake timer for each of them instead of polling.\n\nWhen they report back, " \
  "collect their findings, remove duplicates and give me one list ordered by severity, with "  \
  "file and line references."
#define PLAX_BUILTIN_TEMPLATE_2_ORIGIN "plax:builtin:prompt-template:review-with-plax-agents"
#define PLAX_BUILTIN_TEMPLATE_2_SYNC_ID "53a557b4-ac9f-4e6a-a30e-55e69f6849e2"

#define PLAX_BUILTIN_TEMPLATE_3_NAME "Save to scratchpad"
#define PLAX_BUILTIN_TEMPLATE_3_DESCRIPTION "Capture context in a Plax scratchpad."
#define PLAX_BUILTIN_TEMPLATE_3_BODY                                                          \
  "Save the context of this conversation to a Plax scratchpad of the current project. Write " \
  "it in Markdown: the goal, the decisions made, open questions, the relevant files and the " \
  "next steps.\n\nWhen it is saved, report the link to the scratchpad."
#define PLAX_BUILTIN_TEMPLATE_3_ORIGIN "plax:builtin:prompt-template:save-to-scratchpad"
#define PLAX_BUILTIN_TEMPLATE_3_SYNC_ID "6bcabef5-cad1-4877-a4fa-da34f90da39e"

#define PLAX_BUILTIN_TEMPLATE_4_NAME "Turn findings into todos"
#define PLAX_BUILTIN_TEMPLATE_4_DESCRIPTION "Convert findings into actionable Plax todos."
#define PLAX_BUILTIN_TEMPLATE_4_BODY                                                          \
  "Turn the findings above into Plax todos of the current project. Create one todo for each " \
  "actionable finding, with a short title, the context needed to act on it, links to the "    \
  "relevant files or scratchpads, and clear acceptance criteria.\n\nReport the todos you "    \
  "created."
#define PLAX_BUILTIN_TEMPLATE_4_ORIGIN "plax:builtin:prompt-template:turn-findings-into-todos"
#define PLAX_BUILTIN_TEMPLATE_4_SYNC_ID "3eb17584-e327-4b47-8ccb-68a97bbbe59d"

#define PLAX_BUILTIN_TEMPLATE_5_NAME "Monitor agents"
#define PLAX_BUILTIN_TEMPLATE_5_DESCRIPTION "Check Plax workers and harvest results."
#define PLAX_BUILTIN_TEMPLATE_5_BODY                                                         \
  "Check on the Plax worker agents of this project. Set wake timers to come back when a "    \
  "worker is due instead of polling in a loop.\n\nWhen a worker has finished, harvest its "  \
  "output, summarise what it did and what is still open, and tell me which workers need my " \
  "attention."
#define PLAX_BUILTIN_TEMPLATE_5_ORIGIN "plax:builtin:prompt-template:monitor-agents"
#define PLAX_BUILTIN_TEMPLATE_5_SYNC_ID "e62e6780-5977-4360-993b-85829f56fbc7"

#define PLAX_BUILTIN_TEMPLATE_6_NAME "Spec review"
#define PLAX_BUILTIN_TEMPLATE_6_DESCRIPTION "Review a spec for UX and agent workflow clarity."
#define PLAX_BUILTIN_TEMPLATE_6_BODY                                                         \
  "Review the design document I point you to for user experience and for how clearly an "    \
  "agent could "                                                                             \
  "carry it out. Answer in four numbered sections:\n\n1. Strong support: what is clear and " \
  "well argued.\n2. Challenges or weak assumptions.\n3. Concrete changes to the document, "  \
  "each as a "                                                                               \
  "proposed edit.\n4. Open decisions that still need an owner."
#define PLAX_BUILTIN_TEMPLATE_6_ORIGIN "plax:builtin:prompt-template:spec-review"
#define PLAX_BUILTIN_TEMPLATE_6_SYNC_ID "caceade8-499e-4787-8322-c1c87620b372"

/// The built-in templates as a VALUES list of (name, description, body,
/// builtin_origin, sync_id) rows.
#define PLAX_BUILTIN_TEMPLATE_ROW(n)                                                    \
  "('" PLAX_BUILTIN_TEMPLATE_##n##_NAME "', '" PLAX_BUILTIN_TEMPLATE_##n##_DESCRIPTION  \
      "', '" PLAX_BUILTIN_TEMPLATE_##n##_BODY "', '" PLAX_BUILTIN_TEMPLATE_##n##_ORIGIN \
      "', '" PLAX_BUILTIN_TEMPLATE_##n##_SYNC_ID "')"
#define PLAX_BUILTIN_TEMPLATE_VALUES \
  "VALUES " PLAX_BUILTIN_TEMPLATE_ROW(1) ", " PLAX_BUILTIN_TEMPLATE_ROW(2) ", "             \
      PLAX_BUILTIN_TEMPLATE_ROW(3) ", " PLAX_BUILTIN_TEMPLATE_ROW(4) ", "                   \
      PLAX_BUILTIN_TEMPLATE_ROW(5) ", " PLAX_BUILTIN_TEMPLATE_ROW(6)

/// Gives every built-in template row its fixed sync id.
#define PLAX_SQL_SET_BUILTIN_TEMPLATE_SYNC_IDS                                                  \
  "UPDATE prompt_templates SET sync_id = (SELECT b.column5 FROM (" PLAX_BUILTIN_TEMPLATE_VALUES \
  ") b WHERE b.column4 = prompt_templates.builtin_origin)\n"                                    \
  "WHERE builtin_origin IN (SELECT column4 FROM (" PLAX_BUILTIN_TEMPLATE_VALUES "));\n"

namespace plax::migration_sql {

/// Migrations 75 to 77: universal agent threads, tools and the permission ledger.
std::string_view universal_agents_core();
std::string_view universal_agents_tools_permissions();
std::string_view universal_permission_policy_ledger();

/// Migrations 88 and 89: routine lifecycle, recovery journals and history policy.
std::string_view routine_recovery_core();
std::string_view routine_history_policy();

/// Migrations 100 to 102: the cloud sync store.
std::string_view cloud_sync();
std::string_view project_sync();
std::string_view cloud_sync_compact();

}  // namespace plax::migration_sql
