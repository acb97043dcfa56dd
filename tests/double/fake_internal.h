// What the double's files share among themselves; the tests use
// fake_platform.h. The double is split by job:
//   names.cpp   how Windows compares and splits names, byte by byte
//   world.cpp   the file system in memory, and the platform's calls on it
//   faults.cpp  the record of every call, and the failures planned for them
//   runs.cpp    running the helper: the exit jump that ends a run, and the
//               relay that makes a run's calls in another world
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace fake {

extern World the_world;

// --- names.cpp ----------------------------------------------------------------

// Whether c begins a double-byte character in code page 932.
bool is_lead_byte(unsigned char c);

// Puts into out the name a path of size bytes is looked up by (out keeps its
// room, so that a lookup need not allocate).
void fold_into(const char* path, size_t size, std::string& out);

// The name a path is looked up by.
std::string key(const std::string& path);

// Where the last separator of a path is, or npos.
size_t last_separator(const std::string& path);

// Where the separators of a path are, the first byte's aside (a leading one
// names no directory above), into out.
void inner_separators(const std::string& path, std::vector<size_t>& out);

// Whether a path ends on a character's end, not inside a double-byte one.
bool ends_whole(const std::string& path);

// Whether the node under key below lies inside the directory under key above.
bool is_below(const std::string& below, const std::string& above);

// --- world.cpp ----------------------------------------------------------------

// Where the node at the first size bytes of path is in the map.
std::map<std::string, Node>::iterator find_entry(const char* path, size_t size);

// The node at a path, or null.
Node* find_node(const char* path, size_t size);
Node* find_node(const std::string& path);

// Whether the directory a path lies in is there.
bool parent_exists(const std::string& path);

// The code for a name that is not there.
unsigned long missing(const std::string& path);

// Makes a node, and the directories above it that are missing.
Node& make(const std::string& path, bool directory);

// --- faults.cpp ---------------------------------------------------------------

// Records a call and shows it to the watcher. Returns the last-error code it
// is to fail with, for the operations that can be made to fail.
unsigned long begin(Call&& made);

// The current call fails with a last-error code, which it returns.
unsigned long fail_call(unsigned long code);

// --- runs.cpp -----------------------------------------------------------------

// A call sent to the relay, and its outcome.
Outcome relay(Op op, const char* path, const char* other, unsigned long number = 0);

}  // namespace fake
