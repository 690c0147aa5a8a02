// The applet's own small images: its icon in two sizes and the two marks of the log trees.
#pragma once

namespace mistlake::images {

// Each array is an XPM image. The first string gives width, height, number of colours and
// characters per pixel: here 32 by 32, with 6 colours of one character each. The next 6 strings
// each map a character to a colour, and a space maps to None, so it stays transparent. Every later
// string is one row of pixels and must be as wide as the header says. Being static in a header,
// these arrays are copied into each source file that includes it. LoadResourceIcon uses this image
// in both icon groups.
static const char* const kAppletIcon32[] = {"32 32 6 1",
                                            "  c None",
                                            "k c #202020",
                                            "w c #FFFFFF",
                                            "b c #3060B0",
                                            "l c #B8D8F0",
                                            "h c #805020",
                                            "                                ",
                                            "                                ",
                                            "   kkkkkkkkkkkkkkkkkk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwbbbbbbbbbbbbwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwbbbbbbbbbbbbwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwwwwwwwwwwwwwwwk           ",
                                            "   kwwbbbbbbbbbbbbkkkkk         ",
                                            "   kwwwwwwwwwwwwkkkkkkkkk       ",
                                            "   kwwwwwwwwwwwkkklllllkkk      ",
                                            "   kwwbbbbbbbbkkklllllllkkk     ",
                                            "   kwwwwwwwwwwkklllllllllkk     ",
                                            "   kwwwwwwwwwkklllllllllllkk    ",
                                            "   kwwbbbbbbbkklllllllllllkk    ",
                                            "   kwwwwwwwwwkklllllllllllkk    ",
                                            "   kwwwwwwwwwkklllllllllllkk    ",
                                            "   kwwwwwwwwwkklllllllllllkk    ",
                                            "   kwwwwwwwwwwkklllllllllkk     ",
                                            "   kwwwwwwwwwwkkklllllllkkk     ",
                                            "   kwwwwwwwwwwwkkklllllkkkh     ",
                                            "   kkkkkkkkkkkkkkkkkkkkkkhhh    ",
                                            "                  kkkkk   hhh   ",
                                            "                           hhh  ",
                                            "                            hhh ",
                                            "                             hh ",
                                            "                                "};

// This image has the same layout at 16 by 16, with its own 6 colour entries and then 16 rows of 16
// characters; LoadResourceIcon pairs it with the 32 pixel image only for IDI_APPLET_16. A new
// colour needs a higher third number in the header and an entry before the first row, because a
// reader takes exactly that many colour strings before the pixels. The two tree marks below follow
// the same rules, kTreeLine with 3 colours and kTreeError with 4, so every character in a row
// needs its entry above.
static const char* const kAppletIcon16[] = {
    "16 16 6 1",        "  c None",         "k c #202020",      "w c #FFFFFF",      "b c #3060B0",
    "l c #B8D8F0",      "h c #805020",      "                ", "  kkkkkkkkk     ", "  wwwwwwwwk     ",
    "  wwwwwwwwk     ", "  wwwwwwwwk     ", "  wwwwwwwwk     ", "  wwwwwwwwk     ", "  wwwwwwkkkkk   ",
    "  wwwwwkklllkk  ", "  wwwwwklllllk  ", "  wwwwwklllllk  ", "  wwwwwklllllk  ", "  wwwwwkklllkk  ",
    "  kkkkkkkkkkkh  ", "              h ", "               h"};

// Ordinary line.
static const char* const kTreeLine[] = {"16 16 3 1",        "  c None",         "k c #204080",      "c c #4A90D9",
                                        "                ", "                ", "     kkkkkk     ", "   kkcccccckk   ",
                                        "   kcccccccck   ", "  kcccccccccck  ", "  kcccccccccck  ", "  kcccccccccck  ",
                                        "  kcccccccccck  ", "  kcccccccccck  ", "  kcccccccccck  ", "   kcccccccck   ",
                                        "   kkcccccckk   ", "     kkkkkk     ", "                ", "                "};

// Error line.
static const char* const kTreeError[] = {"16 16 4 1",        "  c None",         "k c #701010",      "r c #D03030",
                                         "w c #FFFFFF",      "                ", "     kkkkkk     ", "   kkrrrrrrkk   ",
                                         "  kkrrrwwrrrkk  ", "  krrrrwwrrrrk  ", " krrrrrwwrrrrrk ", " krrrrrwwrrrrrk ",
                                         " krrrrrwwrrrrrk ", " krrrrrwwrrrrrk ", " krrrrrwwrrrrrk ", " krrrrrrrrrrrrk ",
                                         "  krrrrwwrrrrk  ", "  kkrrrwwrrrkk  ", "   kkrrrrrrkk   ", "     kkkkkk     ",
                                         "                "};

}  // namespace mistlake::images
