/*
 * Prints one fixed line for the first -c or -v, ignoring other arguments.
 */
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) { std::puts("RELEASE"); return 0; }
        if (std::strcmp(argv[i], "-v") == 0) { std::puts("v4.4"); return 0; }
    }
    return 0;
}
