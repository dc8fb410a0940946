/*
 * Hands the whole process to launcher_main, which never returns.
 */
#include "main/launcher_main.h"

int main() {
    launcher_main();
}
