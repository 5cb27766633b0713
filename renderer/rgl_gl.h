// OpenGL for the renderer's sources: GLEW first, then the platform's OpenGL.
#pragma once

#include <GL/glew.h>
