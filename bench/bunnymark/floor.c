/* The floor under every GL bunnymark here: what Mesa's software rasteriser
 * itself presents for N textured, blended 32 x 32 quads moving every frame,
 * sent in one draw from client arrays, with nothing else in the frame.
 * Arguments: N, 32 x 32 RGBA image as raw bytes (top row first), warm-up
 * seconds, measured seconds. Prints "ready", then "fps F", then exits. */
#include <GL/freeglut.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* main fills the position, texture and velocity arrays, points GL at them once and hands control
   to GLUT. Each call of frame then moves the quads in place, draws them and checks the clock. The
   run goes from warm-up to measurement on that clock and ends through exit inside frame. */
enum { W = 800, H = 600, SIDE = 32 };
static int n;
static float *pos, *tex, *vel;
static double warm, span, start, t0 = -1, last;
static long frames;

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void frame(void) {
    double t = now();
    float dt = (float)(t - last);
    /* A stalled frame counts as 50 ms at most, so one step adds no more than 400 * 0.05 = 20 to
       the fall speed. */
    if (dt > 0.05f) dt = 0.05f;
    last = t;
    for (int i = 0; i < n; ++i) {
        /* Each quad has two floats of velocity and eight of position, four x, y corners with the
           bottom left first. */
        float *v = vel + 2 * i, *p = pos + 8 * i;
        v[1] -= 400.0f * dt;
        float x = p[0] + v[0] * dt, y = p[1] + v[1] * dt;
        if (x < 0 || x > W - SIDE) { v[0] = -v[0]; x = x < 0 ? 0 : W - SIDE; }
        if (y < 0) { v[1] = 150 + 250 * (rand() / (float)RAND_MAX); y = 0; }
        float q[8] = {x, y, x + SIDE, y, x + SIDE, y + SIDE, x, y + SIDE};
        for (int k = 0; k < 8; ++k) p[k] = q[k];
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_QUADS, 0, 4 * n);
    glutSwapBuffers();
    ++frames;
    /* A negative t0 means warm-up. The frame that ends it resets the count, so it is not measured
       itself. */
    if (t0 < 0 && t - start >= warm) {
        t0 = now();
        frames = 0;
    } else if (t0 >= 0 && now() - t0 >= span) {
        printf("fps %.3f\n", frames / (now() - t0));
        fflush(stdout);
        exit(0);
    }
}

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    n = atoi(argv[1]);
    warm = atof(argv[3]);
    span = atof(argv[4]);
    unsigned char pixels[SIDE * SIDE * 4];
    FILE *f = fopen(argv[2], "rb");
    if (f == NULL || fread(pixels, 1, sizeof pixels, f) != sizeof pixels) return 1;
    fclose(f);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(W, H);
    glutCreateWindow("bunnymark floor");
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, W, 0, H, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    GLuint name;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    /* The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
       incomplete and not applied. */
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    pos = malloc(sizeof(float) * 8 * n);
    tex = malloc(sizeof(float) * 8 * n);
    vel = malloc(sizeof(float) * 2 * n);
    srand(42);
    for (int i = 0; i < n; ++i) {
        float x = (W - SIDE) * (rand() / (float)RAND_MAX), y = (H - SIDE) * (rand() / (float)RAND_MAX);
        float q[8] = {x, y, x + SIDE, y, x + SIDE, y + SIDE, x, y + SIDE};
        /* The image's top row is uploaded first and lies at v = 0, so the bottom corners take v =
           1. */
        float t[8] = {0, 1, 1, 1, 1, 0, 0, 0};
        for (int k = 0; k < 8; ++k) pos[8 * i + k] = q[k], tex[8 * i + k] = t[k];
        vel[2 * i] = 240 * (rand() / (float)RAND_MAX) - 120;
        vel[2 * i + 1] = 240 * (rand() / (float)RAND_MAX) - 120;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, pos);
    glTexCoordPointer(2, GL_FLOAT, 0, tex);
    glColor4ub(255, 255, 255, 255);
    glutDisplayFunc(frame);
    /* Idle calls draw the next frame as soon as no events wait, without a redisplay request. */
    glutIdleFunc(frame);
    printf("ready\n");
    fflush(stdout);
    /* Setting last here keeps setup time out of the first step. */
    start = last = now();
    glutMainLoop();
    return 0;
}
