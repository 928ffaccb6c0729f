/* The FreeType modules of glyphora2.library: TrueType faces (the sfnt tables and the
 * TrueType driver with its bytecode hinter) and the monochrome rasterizer. Nothing else
 * is registered, so no other font format is ever tried on a file. */
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Renderer_Class, ft_raster1_renderer_class )
