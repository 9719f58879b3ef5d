// Double-double arithmetic for the test references: a number as the unevaluated sum hi + lo of
// two doubles (|lo| at most half a unit in the last place of hi), about 106 bits, made of double
// operations alone (error-free sums, Dekker's exact products). It computes the same bits on every
// processor whose double rounds each operation to binary64, where __float128 is missing on many
// (32-bit PowerPC among them) and long double is 64, 80 or 106 bits by platform. It needs every
// operation rounded as written: no x87 intermediates (the 32-bit x86 trees compute with SSE2) and
// no contraction into fused multiply-adds (-ffp-contract=off, as all our code), which would break
// the splitting. Beyond about 1e300 the splitting overflows.
#ifndef MEXPLUGINS_TESTS_DOUBLE_DOUBLE_H
#define MEXPLUGINS_TESTS_DOUBLE_DOUBLE_H

namespace kalmanref {

class DoubleDouble {
public:
    // Implicit, as from double to long double.
    DoubleDouble(double value = 0.0) : hi_(value), lo_(0.0) {}
    explicit operator double() const { return hi_ + lo_; }
    double hi() const { return hi_; }
    double lo() const { return lo_; }

    friend DoubleDouble operator-(const DoubleDouble& a) { return DoubleDouble(-a.hi_, -a.lo_); }

    friend DoubleDouble operator+(const DoubleDouble& a, const DoubleDouble& b) {
        double low = 0.0;
        double high = twoSum(a.hi_, b.hi_, low);
        double lowError = 0.0;
        const double lowSum = twoSum(a.lo_, b.lo_, lowError);
        low += lowSum;
        high = quickTwoSum(high, low, low);
        low += lowError;
        high = quickTwoSum(high, low, low);
        return DoubleDouble(high, low);
    }
    friend DoubleDouble operator-(const DoubleDouble& a, const DoubleDouble& b) { return a + -b; }

    friend DoubleDouble operator*(const DoubleDouble& a, const DoubleDouble& b) {
        double low = 0.0;
        double high = twoProduct(a.hi_, b.hi_, low);
        low += a.hi_ * b.lo_ + a.lo_ * b.hi_;
        high = quickTwoSum(high, low, low);
        return DoubleDouble(high, low);
    }

    // Three quotient digits, each from the remainder left by the ones before.
    friend DoubleDouble operator/(const DoubleDouble& a, const DoubleDouble& b) {
        const double q1 = a.hi_ / b.hi_;
        DoubleDouble rest = a - b * DoubleDouble(q1);
        const double q2 = rest.hi_ / b.hi_;
        rest = rest - b * DoubleDouble(q2);
        const double q3 = rest.hi_ / b.hi_;
        double low = 0.0;
        const double high = quickTwoSum(q1, q2, low);
        return DoubleDouble(high, low) + DoubleDouble(q3);
    }

    DoubleDouble& operator+=(const DoubleDouble& b) { return *this = *this + b; }
    DoubleDouble& operator-=(const DoubleDouble& b) { return *this = *this - b; }
    DoubleDouble& operator*=(const DoubleDouble& b) { return *this = *this * b; }
    DoubleDouble& operator/=(const DoubleDouble& b) { return *this = *this / b; }

    friend bool operator<(const DoubleDouble& a, const DoubleDouble& b) {
        return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_);
    }
    friend bool operator>(const DoubleDouble& a, const DoubleDouble& b) { return b < a; }
    friend bool operator==(const DoubleDouble& a, const DoubleDouble& b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }

private:
    DoubleDouble(double hi, double lo) : hi_(hi), lo_(lo) {}

    // a + b = sum + error exactly.
    static double twoSum(double a, double b, double& error) {
        const double sum = a + b;
        const double bPart = sum - a;
        error = (a - (sum - bPart)) + (b - bPart);
        return sum;
    }
    // The same where |a| >= |b|.
    static double quickTwoSum(double a, double b, double& error) {
        const double sum = a + b;
        error = b - (sum - a);
        return sum;
    }
    // a = high + low with 26 significant bits each, so that their products are exact.
    static void split(double a, double& high, double& low) {
        const double scaled = 134217729.0 * a;  // 2^27 + 1
        high = scaled - (scaled - a);
        low = a - high;
    }
    // a b = product + error exactly.
    static double twoProduct(double a, double b, double& error) {
        const double product = a * b;
        double aHigh = 0.0, aLow = 0.0, bHigh = 0.0, bLow = 0.0;
        split(a, aHigh, aLow);
        split(b, bHigh, bLow);
        error = ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
        return product;
    }

    double hi_;
    double lo_;
};

}  // namespace kalmanref

#endif
