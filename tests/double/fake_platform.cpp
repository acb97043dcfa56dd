#include "fake_platform.h"

#include <csetjmp>
#include <cstring>

#include <algorithm>

#include "driver.h"
#include "platform.h"
#include "report.h"

namespace fake {

static World the_world;
static std::jmp_buf exit_jump;

World& world() { return the_world; }

void reset() {
    the_world = World();
    set_log_path("logging.txt");
}

static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

// Windows compares names without regard to case.
static std::map<std::string, File>::iterator find(const std::string& path) {
    auto& files = the_world.files;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (lower(it->first) == lower(path)) return it;
    return files.end();
}

static bool is_directory(const std::string& path) {
    for (auto& d : the_world.directories)
        if (lower(d) == lower(path)) return true;
    auto it = find(path);
    return it != the_world.files.end() && it->second.directory;
}

static bool parent_exists(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    return slash == std::string::npos || is_directory(path.substr(0, slash));
}

void put_file(const std::string& path, const std::string& content) {
    auto it = find(path);
    if (it != the_world.files.end()) the_world.files.erase(it);
    the_world.files[path] = File{content, false};
}

bool has_file(const std::string& path) { return find(path) != the_world.files.end(); }

std::string content(const std::string& path) {
    auto it = find(path);
    return it == the_world.files.end() ? std::string() : it->second.content;
}

std::string log_text(const std::string& path) { return content(path); }

static unsigned long injected(const char* op, const std::string& a, const std::string& b = "") {
    return the_world.inject ? the_world.inject(op, a, b) : 0;
}

static int fail_with(unsigned long code) {
    the_world.last_error = code;
    the_world.error_number = error_number_for_code(code);
    return -1;
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.push_back("quenderbal_helper.exe");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int jumped = setjmp(exit_jump);
    if (jumped) return jumped - 1;
    return helper_main((int)storage.size(), argv.data());
}

int run_stage(const std::function<void()>& stage) {
    int jumped = setjmp(exit_jump);
    if (jumped) return jumped - 1;
    stage();
    return -1;
}

}  // namespace fake

using fake::the_world;

const char os_separator = '\\';

int os_is_separator(char c) { return c == '\\' || c == '/'; }

int os_is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0x9f; }  // as in code page 932

unsigned long os_own_path(char* buf, unsigned long room) {
    if (the_world.own_path_error) {
        the_world.last_error = the_world.own_path_error;
        return 0;
    }
    const std::string& path = the_world.own_path;
    if (path.size() >= room) {
        memcpy(buf, path.data(), room - 1);
        buf[room - 1] = '\0';
        the_world.last_error = ERROR_CODE_INSUFFICIENT_BUFFER;
        return room;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return (unsigned long)path.size();
}

unsigned long os_last_error(void) { return the_world.last_error; }

int os_error_number(void) { return the_world.error_number; }

int os_file_status(const char* path, long long* size) {
    the_world.calls.push_back(std::string("status ") + path);
    std::string p = path;
    if (p.find_first_of("*?") == std::string::npos) {
        if (fake::is_directory(p)) {
            *size = 0;
            return 0;
        }
        auto it = fake::find(p);
        if (it != the_world.files.end()) {
            *size = (long long)it->second.content.size();
            return 0;
        }
    }
    the_world.error_number = 2;
    return -1;
}

int os_move(const char* from, const char* to) {
    the_world.calls.push_back(std::string("move ") + from + " " + to);
    if (unsigned long code = fake::injected("move", from, to)) return fake::fail_with(code);
    auto source = fake::find(from);
    if (source == the_world.files.end()) return fake::fail_with(2);
    if (fake::find(to) != the_world.files.end() || fake::is_directory(to)) return fake::fail_with(183);
    if (!fake::parent_exists(to)) return fake::fail_with(3);
    fake::File file = source->second;
    the_world.files.erase(source);
    the_world.files[to] = file;
    return 0;
}

int os_delete(const char* path) {
    the_world.calls.push_back(std::string("delete ") + path);
    if (unsigned long code = fake::injected("delete", path)) return fake::fail_with(code);
    auto it = fake::find(path);
    if (it == the_world.files.end()) return fake::fail_with(fake::is_directory(path) ? 5 : 2);
    if (it->second.directory) return fake::fail_with(5);
    the_world.files.erase(it);
    return 0;
}

int os_same_file(const char* a, const char* b) { return fake::lower(a) == fake::lower(b); }

int os_append(const char* path, const char* text) {
    if (unsigned long code = fake::injected("append", path)) {
        the_world.last_error = code;
        return -1;
    }
    if (!fake::parent_exists(path)) {
        the_world.last_error = 3;
        return -1;
    }
    if (fake::is_directory(path)) {
        the_world.last_error = 5;
        return -1;
    }
    std::string converted;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') converted += '\r';
        converted += *p;
    }
    auto it = fake::find(path);
    if (it == the_world.files.end()) it = the_world.files.emplace(path, fake::File{}).first;
    it->second.content += converted;
    return 0;
}

void os_console_write(const char* text) {
    for (const char* p = text; *p; p++) {
        if (*p == '\n') the_world.console += '\r';
        the_world.console += *p;
    }
}

void os_sleep(unsigned ms) { the_world.calls.push_back("sleep " + std::to_string(ms)); }

int os_spawn(const char* program, char* command_line) {
    the_world.calls.push_back(std::string("spawn ") + program);
    if (unsigned long code = fake::injected("spawn", program, command_line)) {
        the_world.last_error = code;
        return -1;
    }
    the_world.spawns.push_back({program, command_line});
    return 0;
}

void os_exit(int status) { std::longjmp(fake::exit_jump, status + 1); }
