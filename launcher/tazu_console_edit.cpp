// The console on a terminal: line editing, history and tab completion with
// libedit (BSD licensed, so it binds nothing on the executable), around the
// same entries as the plain console.
//
// An entry whose compilation fails only because the input ended prompts for
// more with "... " and is compiled again with the next line appended; an
// empty line ends it, reporting the error. Every non-empty line goes into
// the history, which is saved after each line (quit() ends the process
// without returning here) to $XDG_STATE_HOME/tazu/history, by default
// ~/.local/state/tazu/history, keeping the last HISTORY_ENTRIES lines.
// Ctrl-C while a line is typed drops it (and an unfinished entry); while an
// entry runs it keeps its usual effect and ends the process.
#include <histedit.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <glib.h>
#include <glib/gstdio.h>

#include "tazu_console.h"
#include "tazu_platform_console.h"

namespace
{

constexpr int HISTORY_ENTRIES = 1000;
constexpr const char *PROMPT = ">> ";
constexpr const char *CONTINUATION_PROMPT = "... ";
// What Tab inserts with only blanks before the cursor, so that it still
// indents the body of a definition typed over several lines.
constexpr const char *INDENT = "    ";
// A completion with more candidates lists only this many.
constexpr size_t MAX_LISTED = 300;

// The state of the running editor. Static, so that what quit() leaves
// behind at exit stays reachable for leak checkers.
struct Editor {
    HSQUIRRELVM vm = nullptr;
    EditLine *el = nullptr;
    History *history = nullptr;
    std::string history_path;
    bool continuing = false; // the entry so far needs more lines
    bool save_failure_reported = false;
} editor;

char *prompt(EditLine *)
{
    return const_cast<char *>(editor.continuing ? CONTINUATION_PROMPT : PROMPT);
}

std::string common_prefix(const std::vector<std::string> &names)
{
    std::string prefix = names.front();
    for (const std::string &name : names) {
        size_t n = 0;
        while (n < prefix.size() && n < name.size() && prefix[n] == name[n])
            n++;
        prefix.resize(n);
    }
    return prefix;
}

// Prints the candidates in columns under the line being edited.
void list_candidates(const std::vector<std::string> &names)
{
    int width = 80;
    el_get(editor.el, EL_GETTC, "co", &width);
    size_t listed = std::min(names.size(), MAX_LISTED);
    size_t column = 0;
    for (size_t i = 0; i < listed; i++)
        column = std::max(column, names[i].size() + 2);
    size_t per_row = std::max<size_t>(1, static_cast<size_t>(std::max(width, 1)) / column);
    std::fputc('\n', stdout);
    for (size_t i = 0; i < listed; i++) {
        bool last_in_row = (i + 1) % per_row == 0 || i + 1 == listed;
        std::fprintf(stdout, "%-*s", last_in_row ? 0 : static_cast<int>(column), names[i].c_str());
        if (last_in_row)
            std::fputc('\n', stdout);
    }
    if (listed < names.size())
        std::fprintf(stdout, "... and %zu more\n", names.size() - listed);
    std::fflush(stdout);
}

// Tab: completes the word before the cursor as far as the candidates
// agree, lists them when they do not, and indents at the start of a line.
unsigned char complete(EditLine *el, int)
{
    const LineInfo *line = el_line(el);
    std::string before(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
    if (before.find_first_not_of(" \t") == std::string::npos) {
        el_insertstr(el, INDENT);
        return CC_REFRESH;
    }
    TazuCompletion found = tazu_console_complete(editor.vm, before);
    if (found.names.empty())
        return CC_ERROR;
    size_t typed = before.size() - found.start;
    std::string prefix = common_prefix(found.names);
    if (prefix.size() > typed) {
        el_insertstr(el, prefix.c_str() + typed);
        return CC_REFRESH;
    }
    if (found.names.size() == 1)
        return CC_REFRESH;
    list_candidates(found.names);
    return CC_REDISPLAY;
}

// Loads the history file, creating its directory when missing.
void open_history()
{
    HistEvent event;
    history(editor.history, &event, H_SETSIZE, HISTORY_ENTRIES);
    history(editor.history, &event, H_SETUNIQUE, 1);
    gchar *dir = g_build_filename(g_get_user_state_dir(), "tazu", nullptr);
    gchar *path = g_build_filename(dir, "history", nullptr);
    g_mkdir_with_parents(dir, 0700);
    editor.history_path = path;
    g_free(path);
    g_free(dir);
    // A missing file is a first run.
    history(editor.history, &event, H_LOAD, editor.history_path.c_str());
}

void remember(const std::string &line)
{
    HistEvent event;
    history(editor.history, &event, H_ENTER, line.c_str());
    if (history(editor.history, &event, H_SAVE, editor.history_path.c_str()) < 0 &&
        !editor.save_failure_reported) {
        std::fprintf(stderr, "tazu: cannot save the console history to %s\n",
                     editor.history_path.c_str());
        editor.save_failure_reported = true;
    }
}

// Reads entries until the end of the input.
void edit_loop()
{
    std::string entry;
    for (;;) {
        std::fflush(stdout);
        int count = 0;
        tazu_platform_catch_interrupt(true);
        const char *read = el_gets(editor.el, &count);
        tazu_platform_catch_interrupt(false);
        if (tazu_platform_take_interrupt()) {
            // Ctrl-C drops the line being typed, and an unfinished entry.
            std::fputc('\n', stdout);
            editor.continuing = false;
            continue;
        }
        if (!read || count <= 0) {
            // End of input (Ctrl-D on an empty line).
            std::fputc('\n', stdout);
            if (!editor.continuing)
                break;
            tazu_console_enter(editor.vm, entry, false);
            editor.continuing = false;
            continue;
        }
        std::string line(read, static_cast<size_t>(count));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty())
            remember(line);
        if (!editor.continuing) {
            if (line.empty())
                continue;
            entry = line;
        } else if (line.empty()) {
            // An empty line gives up on the entry: its error is reported.
            tazu_console_enter(editor.vm, entry, false);
            editor.continuing = false;
            continue;
        } else {
            entry += '\n';
            entry += line;
        }
        editor.continuing =
            tazu_console_enter(editor.vm, entry, true) == TazuConsoleOutcome::needs_more;
    }
}

} // namespace

bool tazu_console_run_editing(HSQUIRRELVM v)
{
    // Without libedit the console still works, without line editing.
    std::string error;
    if (!tazu_console_load_editor(error)) {
        std::fprintf(stderr, "tazu: %s\n", error.c_str());
        return false;
    }
    // Multibyte characters are edited as characters in the user's locale.
    std::setlocale(LC_CTYPE, "");
    editor.el = el_init("tazu", stdin, stdout, stderr);
    if (!editor.el)
        return false;
    editor.history = history_init();
    if (!editor.history) {
        el_end(editor.el);
        editor.el = nullptr;
        return false;
    }
    editor.vm = v;
    open_history();
    el_set(editor.el, EL_EDITOR, "emacs");
    // libedit restores the terminal before a signal ends the process.
    el_set(editor.el, EL_SIGNAL, 1);
    el_set(editor.el, EL_PROMPT, prompt);
    el_set(editor.el, EL_HIST, history, editor.history);
    // The wide form keeps the (static) name and help text as they are; the
    // narrow form copies them and never frees the copies.
    el_wset(editor.el, EL_ADDFN, L"tazu-complete", L"Complete a name", complete);
    el_set(editor.el, EL_BIND, "^I", "tazu-complete", nullptr);
    // The user's own key bindings (~/.editrc), as other libedit programs.
    el_source(editor.el, nullptr);

    edit_loop();

    el_end(editor.el);
    history_end(editor.history);
    editor = Editor{};
    return true;
}
