// The backups Play has the helper make: game.exe is moved aside to
// game-<tag>.exe, the tag being the time in UTC (20261215T103000), then -2,
// -3, ... should that name be taken. The same form as the reference
// launcher's, so that each finds, puts back and deletes the other's backups.
#pragma once

#include <string>
#include <vector>

namespace quenderbal {

// Where the last directory separator of path is (npos if none).
size_t last_separator(const std::string& path);

// game.exe and 20261215T103000 give game-20261215T103000.exe.
std::string backup_name(const std::string& program, const std::string& tag);

// Whether tag is of that form. Such a tag is never twelve bytes long, so a
// backup never has a tagged name.
bool is_launcher_tag(const std::string& tag);

// Whether the backup under tag a was made before the one under b.
bool made_before(const std::string& a, const std::string& b);

// The tags of the backups of program among the file names of its folder,
// oldest first.
std::vector<std::string> backup_tags(const std::string& program, const std::vector<std::string>& names);

}  // namespace quenderbal
