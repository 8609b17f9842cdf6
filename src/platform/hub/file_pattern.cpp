/*
 * Tests paths against wildcard patterns in one loop without recursion, alone or against a list.
 */
#include "platform/hub/file_pattern.h"

namespace velunt::hub {

bool matchesFilePattern(const QString& path, const QString& pattern) {
    // Iterative wildcard match with backtracking to the last "*".
    qsizetype p = 0, s = 0, star = -1, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && (pattern.at(p) == u'?' || pattern.at(p) == path.at(s))) {
            ++p;
            ++s;
        } else if (p < pattern.size() && pattern.at(p) == u'*') {
            // The star first matches nothing; mark is where the path resumes after it.
            star = p++;
            mark = s;
        } else if (star >= 0) {
            // Lets the last star take one more character and retries: "*.json" on "a.json" fails
            // at "a", mark becomes 1, and ".json" then fits.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == u'*') ++p;
    return p == pattern.size();
}

bool matchesAnyFilePattern(const QString& path, const QStringList& patterns) {
    if (patterns.isEmpty()) return true;
    for (const QString& pattern : patterns)
        if (matchesFilePattern(path, pattern)) return true;
    return false;
}

}  // namespace velunt::hub
