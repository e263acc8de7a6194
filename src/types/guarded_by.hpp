#pragma once
// Marks a member that is read and written only with the named mutex held. It states the rule
// for the reader: libstdc++'s std::mutex carries no capability that clang's analysis checks.
#define GUARDED_BY(mutex)
