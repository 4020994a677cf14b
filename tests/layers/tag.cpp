/*
 * Exits 0 when a tag with brackets and an attribute resolves to kFont.
 */
#include "tag/tag.h"

int main() {
    return kel::LookupCommand("<FONT type=1>") == kel::kFont ? 0 : 1;
}
