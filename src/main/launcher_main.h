// The launcher's entry: builds the application on the shell and runs it.
#pragma once

// Never returns: the process ends inside the shell's event loop.
[[noreturn]] void launcher_main();

// Body of the one-off start-up thread: builds the fixed configuration and the
// embedded assets. `arg` points to the entry's hand-over record.
void* context_thread_main(void* arg);
