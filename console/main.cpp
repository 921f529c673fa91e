// Placeholder entry until the console is built.
int main() { return 0; }
