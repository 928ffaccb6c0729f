/* FreeType's build options for glyphora2.library: the package's own options, less what
 * the engine must not have.
 *
 * - No compressed or wrapped fonts (LZW, zlib, bzip2, brotli, PNG, SVG): their libraries
 *   would allocate outside the engine's system layer, and the engine reads TrueType only.
 * - No Macintosh resource forks: when a face does not open, FreeType would otherwise go
 *   on to open files of other names beside the one the database names.
 * - No FREETYPE_PROPERTIES: what the engine draws does not change with a variable of the
 *   process that happens to load the library.
 * - No glyph names (the engine never asks for them) and no incremental loading. */
#include FT_PACKAGE_OPTIONS_H

#undef FT_CONFIG_OPTION_USE_LZW
#undef FT_CONFIG_OPTION_USE_ZLIB
#undef FT_CONFIG_OPTION_SYSTEM_ZLIB
#undef FT_CONFIG_OPTION_USE_BZIP2
#undef FT_CONFIG_OPTION_USE_PNG
#undef FT_CONFIG_OPTION_USE_HARFBUZZ
#undef FT_CONFIG_OPTION_USE_BROTLI
#undef FT_CONFIG_OPTION_SVG
#undef FT_CONFIG_OPTION_MAC_FONTS
#undef FT_CONFIG_OPTION_GUESSING_EMBEDDED_RFORK
#undef FT_CONFIG_OPTION_ENVIRONMENT_PROPERTIES
#undef FT_CONFIG_OPTION_POSTSCRIPT_NAMES
#undef FT_CONFIG_OPTION_ADOBE_GLYPH_LIST
#undef TT_CONFIG_OPTION_POSTSCRIPT_NAMES
#undef FT_CONFIG_OPTION_INCREMENTAL
