// The showcase's gallery: plates of the shading effects (discs and rings, Phong-lit spheres,
// radial profiles, an alpha relief, region shading), each written as a PNG file.
#pragma once

// Draws every plate and writes it as outDir/gallery-<name>.png, printing one line per file
// ("showcase: wrote ..."), or a line on standard error for a file that cannot be written.
// Adds the files written to *written. Returns false when a file could not be written.
bool drawGalleryPlates(const char* outDir, int* written);
