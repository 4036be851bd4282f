// The keys the README and the manual page list are the view's table of commands, as it has them.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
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

std::set<std::pair<std::string, std::string>> TableCommands() {
    std::set<std::pair<std::string, std::string>> commands;
    for (const ViewCommand& command : RichView::Commands()) commands.emplace(command.keys, command.action);
    return commands;
}

TEST(ViewCommands, TheReadmesKeyTableIsTheViewsTable) {
    const std::string keys = Section(Slurp(BYTEFOLD_SOURCE_DIR "/README.md"), "### Keys", "#");
    ASSERT_FALSE(keys.empty()) << "README.md has no '### Keys' section";
    std::set<std::pair<std::string, std::string>> listed;
    const std::regex row(R"(^\| ([^|]+?) \| ([^|]+?) \|$)");
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row) && m[1] != "keys") listed.emplace(m[1], m[2]);
    }
    EXPECT_EQ(listed, TableCommands());
}

TEST(ViewCommands, TheManualPageNamesEveryKeyOfTheTableAndNoOther) {
    const std::string keys = Section(Slurp(BYTEFOLD_SOURCE_DIR "/app/bytefold.1"), ".SH KEYS", ".SH");
    ASSERT_FALSE(keys.empty()) << "the manual page has no KEYS section";
    // The key names of the section's tags (.B and .BR lines), quoted or not, without the commas.
    std::set<std::string> named;
    const std::regex tag(R"(^\.BR? (.*)$)"), name(R"re("([^"]*)"|(\S+))re");
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, tag)) continue;
        const std::string rest = m[1];
        for (std::sregex_iterator it(rest.begin(), rest.end(), name), end; it != end; ++it) {
            const std::string word = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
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
