// The keys the README and the manual page list are the view's table of commands, as it has them.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "view/RichView.h"
#include "view/ViewCommands.h"

namespace bytefold {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text from the line `from` up to the next line starting with `next`.
std::string Section(const std::string& text, const std::string& from, const std::string& next) {
    const std::size_t start = text.find(from + "\n");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find("\n" + next, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The cells of a Markdown table row, trimmed; none for a line that is not a row.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    if (!line.starts_with("| ") || !line.ends_with(" |")) return cells;
    std::size_t from = 1;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
        std::string cell = line.substr(from, bar - from);
        const std::size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The words of a roff tag's arguments: each a quoted string or a run of characters without a space.
std::vector<std::string> TagWords(std::string_view rest) {
    std::vector<std::string> words;
    while (!rest.empty()) {
        if (rest.front() == ' ') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            const std::size_t close = rest.find('"', 1);
            words.emplace_back(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        } else {
            const std::size_t space = std::min(rest.find(' '), rest.size());
            words.emplace_back(rest.substr(0, space));
            rest.remove_prefix(space);
        }
    }
    return words;
}

std::set<std::pair<std::string, std::string>> TableCommands() {
    std::set<std::pair<std::string, std::string>> commands;
    for (const ViewCommand& command : RichView::Commands()) commands.emplace(command.keys, command.action);
    return commands;
}

TEST(ViewCommands, TheReadmesKeyTableIsTheViewsTable) {
    const std::string keys = Section(Slurp(BYTEFOLD_SOURCE_DIR "/README.md"), "### Keys", "#");
    ASSERT_FALSE(keys.empty()) << "README.md has no '### Keys' section";
    // Its rows, "| keys | what they do |", but the header and its rule.
    std::set<std::pair<std::string, std::string>> listed;
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() == 2 && cells[0] != "keys" && !cells[0].starts_with("---")) listed.emplace(cells[0], cells[1]);
    }
    EXPECT_EQ(listed, TableCommands());
}

TEST(ViewCommands, TheManualPageNamesEveryKeyOfTheTableAndNoOther) {
    const std::string keys = Section(Slurp(BYTEFOLD_SOURCE_DIR "/app/bytefold.1"), ".SH KEYS", ".SH");
    ASSERT_FALSE(keys.empty()) << "the manual page has no KEYS section";
    // The key names of the section's tags (.B and .BR lines), quoted or not, without the commas.
    std::set<std::string> named;
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = line;
        if (rest.starts_with(".BR ")) {
            rest.remove_prefix(4);
        } else if (rest.starts_with(".B ")) {
            rest.remove_prefix(3);
        } else {
            continue;
        }
        for (const std::string& word : TagWords(rest)) {
            if (word != ", " && word != ",") named.insert(word);
        }
    }
    std::set<std::string> table;
    for (const ViewCommand& command : RichView::Commands()) {
        table.insert(std::string(command.keys));
        EXPECT_TRUE(named.count(std::string(command.keys))) << command.keys << " is not in the manual page's KEYS";
    }
    // Every Ctrl key the manual page promises runs from the table.
    for (const std::string& word : named) {
        if (word.starts_with("Ctrl+")) {
            EXPECT_TRUE(table.count(word)) << word << " is in the manual page but no command of the view";
        }
    }
}

// Each key press finds the command the table lists for it: an entry that an earlier one for
// something else shadows would be dead. (The platform's own redo keys may take Ctrl+Y first.)
TEST(ViewCommands, EveryKeyOfTheTableRunsItsOwnCommand) {
    for (const ViewCommand& command : RichView::Commands()) {
        if (command.standard != QKeySequence::UnknownKey) continue;
        const QKeyEvent press(QEvent::KeyPress, command.key, command.held);
        const ViewCommand* first = nullptr;
        for (const ViewCommand& other : RichView::Commands()) {
            if (other.Matches(press)) {
                first = &other;
                break;
            }
        }
        ASSERT_NE(first, nullptr) << command.keys;
        EXPECT_EQ(first->action, command.action) << command.keys;
    }
}

}  // namespace
}  // namespace bytefold
