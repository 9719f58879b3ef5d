// Linked into every plug-in: the host reads this to know which API the plug-in was built for.
// It needs no host header, so it builds the same against every host.

#if defined(__linux__) || (defined(__APPLE__) && !defined(__LP64__))
extern "C" __attribute__((visibility("default"))) const char* mexVersion(void) {
#if defined(__linux__) && defined(__i386__)
    return "MATLAB R13 native";
#else
    return "MATLAB R14 native";
#endif
}
#endif
