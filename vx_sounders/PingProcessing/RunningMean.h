#ifndef RUNNING_MEAN_H
#define RUNNING_MEAN_H

// Ping-to-ping smoothing of a level: mean := (x + mean x weight) / divisor.
// A new mean starts from 0.0 and rises towards the level over the first
// pings; reset takes the next value as it is.
struct RunningMean_T
{
    double mean = 0.0;
    double divisor = 6.0;
    double weight = 5.0;
    bool reset = false;

    double Update(double Value)
    {
        if (reset)
        {
            reset = false;
            mean = Value;
        }
        else
        {
            mean = (Value + mean * weight) / divisor;
        }
        return mean;
    }
};

#endif
