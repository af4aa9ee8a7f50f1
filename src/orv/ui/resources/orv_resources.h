// The program's Qt resources (images, the style sheet ":/files/stylesheet.css"
// and the translations under ":/language/") live in a static library; this
// makes sure they are linked in and registered. Safe to call more than once.
#pragma once

void initUiResources();
