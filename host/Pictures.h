// The host's Pictures as a test sees them: the native image behind a
// picture, pictures over images a test made itself, and the settings a
// program cannot reach. Programs use the classes Picture and Graphics by
// their declarations, as any other class.
#pragma once

#include <cairo.h>
#include <gd.h>

#include "Host.h"

namespace vthost {

// The picture's cairo image surface (desktop pictures), else null.
cairo_surface_t* PictureSurface(const Object& picture);
// The picture's cairo context, its native handle (desktop pictures), else null.
cairo_t* PictureContext(const Object& picture);
// The picture's libgd image (console pictures), else null.
gdImagePtr PictureImage(const Object& picture);

// A desktop picture over `surface`, of any cairo kind or format; the picture
// adds a reference to it. `hasAlpha` is what "HasAlphaChannel" answers.
Object AdoptPicture(Host& host, cairo_surface_t* surface, bool hasAlpha);
// A console picture over `image`, true-colour or palette; the picture takes
// it over and destroys it with itself.
Object AdoptPicture(Host& host, gdImagePtr image, bool hasAlpha);

// What "ImageCount" answers (1 unless set).
void SetPictureImageCount(const Object& picture, int64_t count);

}  // namespace vthost
