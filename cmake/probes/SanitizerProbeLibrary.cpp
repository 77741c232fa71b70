// The shared library half of SanitizerProbe.
int SanitizerProbeLibraryAdd(int Left, int Right)
{
    return Left + Right;
}
