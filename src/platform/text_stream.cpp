// DOS text-mode streams (being built; stubs for now).
#include "platform/machine.h"

TextFile* text_open(std::string_view, const char*) { return nullptr; }
int text_getc(TextFile*) { return text_end; }
bool text_eof(TextFile*) { return true; }
bool text_error(TextFile*) { return true; }
int text_putc(int, TextFile*) { return -1; }
int text_puts(std::string_view, TextFile*) { return -1; }
int text_printf(TextFile*, const char*, ...) { return -1; }
int text_close(TextFile*) { return -1; }
