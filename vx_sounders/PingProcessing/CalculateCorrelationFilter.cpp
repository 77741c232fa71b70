#include "CalculateCorrelationFilter.h"

#include "DatabaseLumekoPingMetaData.h"
#include "PingMath.h"

#include <algorithm>
#include <cmath>

namespace
{

const int BESSEL_MAX_TERMS = 400;
const double BESSEL_TERM_LIMIT = 1e-8;
const double FULL_SCALE = 32767.0;

// Zeroth-order modified Bessel function of the first kind as a power series.
double BesselI0(double X)
{
    const double c = std::min(X, 700.0) / 2;
    double sum = 1.0;
    double power = 1.0;  // c^k / k!
    for (int k = 1; k <= BESSEL_MAX_TERMS; ++k)
    {
        power *= c / k;
        const double term = power * power;
        sum += term;
        if (!(term > BESSEL_TERM_LIMIT))
        {
            break;
        }
    }
    return sum;
}

// One replica value as stored, and its share of the energy.
int16_t Quantise(double V, double& Energy)
{
    int32_t q = 0;
    if (std::fabs(V) <= 1.0)
    {
        q = int32_t(std::lround(V * FULL_SCALE));
    }
    else
    {
        q = V >= 0.0 ? 32767 : -32768;
    }
    Energy += double(q) * double(q);
    return int16_t(q);
}

}

double KaiserBeta(double Attenuation_dB)
{
    const double a = std::fabs(Attenuation_dB);
    if (a <= 21.0)
    {
        return 0.0;
    }
    if (a < 50.0)
    {
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    }
    return 0.1102 * (a - 8.7);
}

double CalculateWindow(int Type, double Parameter, double X)
{
    const double theta = 2 * PingMath::PI * X;
    switch (Type)
    {
    case WINDOW_RECTANGULAR:
    case WINDOW_RECTANGULAR_1:
        return 1.0;
    case WINDOW_HANN:
        return (1 - std::cos(theta)) / 2;
    case WINDOW_SINE:
        return std::sin(theta / 2);
    case WINDOW_COSINE_TAPER_10:
        if (X <= 0.1)
        {
            return (1 - std::cos(10 * PingMath::PI * X)) / 2;
        }
        if (X >= 0.9)
        {
            return (1 - std::cos(PingMath::PI + 10 * PingMath::PI * (X - 0.9))) / 2;
        }
        return 1.0;
    case WINDOW_HAMMING:
        return (1.07672 - 0.92328 * std::cos(theta)) / 2;
    case WINDOW_BLACKMAN:
        return (0.84 - std::cos(theta) + 0.16 * std::cos(2 * theta)) / 2;
    case WINDOW_KAISER:
    {
        const double beta = KaiserBeta(Parameter);
        const double u = 2 * X - 1;
        // Outside [0, 1] the window is 0 rather than NaN.
        const double inside = 1 - u * u;
        if (inside < 0.0)
        {
            return 0.0;
        }
        return BesselI0(beta * std::sqrt(inside)) / BesselI0(beta);
    }
    default:
        return 0.0;
    }
}

bool CCalculateCorrelationFilter::BuildReplica(int Step, double StartHz, double EndHz, double SampleRate_Hz,
                                               double Burst_s, CorrelationFilterSettings_T& Result)
{
    if (!(Burst_s > 0.0) || Step <= 0 || !(SampleRate_Hz > 0.0) || !std::isfinite(StartHz) ||
        !std::isfinite(EndHz))
    {
        return false;
    }
    const double a = Step;
    const double r = SampleRate_Hz;
    const double T = Burst_s;
    const int32_t base = (PingMath::ToInt(0.5 + T * r) - 1) / Step + 1;
    // Compared in double: a float comparison drops the extra tap of short
    // bursts on some machines.
    int32_t count = T >= base * a / r ? base + 1 : base;
    count = std::min<int32_t>(std::max<int32_t>(count, 1), int32_t(CORRELATION_TABLE_MAX_ENTRIES));

    const double o = (EndHz - StartHz) / 2;
    const double t0 = (T - (count - 1) * a / r) / 2;
    Result.m_Coefficients.resize(size_t(count));
    double energy = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const double t = t0 + i * a / r;
        const double w = CalculateWindow(WINDOW_KAISER, KAISER_ATTENUATION_DB, t / T);
        const double phi = 2 * PingMath::PI * t * (o * t / T - o);
        CorrelationFilterCoefficientSet_T& c = Result.m_Coefficients[size_t(count - 1 - i)];
        c.m_I = Quantise(w * std::sin(phi), energy);
        c.m_Q = Quantise(w * std::cos(phi), energy);
    }

    // g = energy / 32768; the first k from 49 down with 2^k / g <= 255.
    // An energy of 0 (a silent replica) takes the smallest-energy answer.
    const double g = energy / 32768.0;
    Result.m_DownShift = SILENT_DOWN_SHIFT;
    Result.m_Scaling = 255;
    if (g > 0.0)
    {
        for (int k = FIRST_SHIFT_EXPONENT; k >= SHIFT_BIAS; --k)
        {
            const double q = std::ldexp(1.0, k) / g;
            if (q < 256.0 || k == SHIFT_BIAS)  // int(q) <= 255
            {
                Result.m_DownShift = uint8_t(k - SHIFT_BIAS);
                Result.m_Scaling = PingMath::ToByte(q);
                break;
            }
        }
    }
    Result.m_ScaleFactor = 1.0;
    return true;
}

int CCalculateCorrelationFilter::Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory)
{
    if (!BuildReplica(LUMEKO_STEP, MetaData->GetStartFreq() * 100.0, MetaData->GetEndFreq() * 100.0,
                      LUMEKO_SAMPLE_RATE_HZ, MetaData->GetCurrentBurstLengthValueInSec(), m_Replica))
    {
        m_Fault.Report(Factory, "CCalculateCorrelationFilter::Calculate", "Burst length is 0, correlation filter kept",
                       MetaData->GetChannel());
        return 1;
    }
    m_Fault.Clear(MetaData->GetChannel());
    MetaData->SetCorrelationTable(m_Replica);
    return 1;
}
