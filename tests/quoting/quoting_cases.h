// The table of quoting cases (tests/quoting/quoting_cases.json), read from
// its text, which reaches a test program compiled in (quoting_cases_json.h).
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

struct QuotingCase {
    std::string name;
    std::vector<std::string> game_args, for_game, game_receives;
    std::string helper_line;
    bool best_fit_turns = false;
};

// The cases of the table's text; throws std::runtime_error, saying what,
// when the text is not the table: not JSON, a field of the wrong type, or
// one the table does not have (a misspelt field would otherwise be a case
// that tests nothing).
inline std::vector<QuotingCase> read_quoting_cases(const std::string& text) {
    using nlohmann::json;
    auto only = [](const json& object, std::initializer_list<const char*> fields, const std::string& where) {
        if (!object.is_object()) throw std::runtime_error("quoting_cases.json: " + where + " is not an object");
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* field : fields) known = known || item.key() == field;
            if (!known) throw std::runtime_error("quoting_cases.json: unknown field " + item.key() + " in " + where);
        }
    };
    try {
        json table = json::parse(text);
        only(table, {"about", "cases"}, "the table");
        std::vector<QuotingCase> cases;
        for (const json& row : table.at("cases")) {
            QuotingCase c;
            c.name = row.value("name", "");
            only(row, {"name", "game_args", "for_game", "helper_line", "game_receives", "best_fit_turns"},
                 "case '" + c.name + "'");
            c.game_args = row.value("game_args", std::vector<std::string>{});
            c.for_game = row.value("for_game", std::vector<std::string>{});
            c.helper_line = row.value("helper_line", "");
            c.game_receives = row.value("game_receives", std::vector<std::string>{});
            c.best_fit_turns = row.value("best_fit_turns", false);
            cases.push_back(c);
        }
        return cases;
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("quoting_cases.json: ") + e.what());
    }
}
