// File names a player can give a file that a plain name never tests: a newline, a tab, bytes
// that are not UTF-8, and the longest name a folder holds (255 bytes with its extension).
#pragma once

#include <string>
#include <vector>

struct OddName {
    const char* what;  // for the test's trace
    std::string stem;  // the name without ".<ext>"
};

// The odd names of a file of extension `ext`, each with its own first letter so that the
// list's order is theirs: n (newline), t (tab), u (not UTF-8), x (255 bytes).
inline std::vector<OddName> OddNames(const std::string& ext)
{
    return {
        {"newline", "n_a\nb"},
        {"tab", "t_a\tb"},
        {"not UTF-8", "u_\xff\xfe"},
        {"255 bytes", "x" + std::string(255 - ext.size() - 2, 'y')},
    };
}
