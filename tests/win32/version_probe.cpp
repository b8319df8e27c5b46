// A tiny executable whose only purpose is its VERSIONINFO resource (version_probe.rc).
int main() { return 0; }
