/*
 * Ranks subscription plans by length and price and picks the one to preselect, badge or offer as
 * an upgrade. Two helpers carry the rest: monthlyStars brings prices to a common 30-day rate, and
 * sortPlansByDuration sets the order behind "longest", "shortest paid" and "next longer". No state
 * is kept between calls; a plan that cannot be found comes back as an empty optional.
 */
#include "subscription/plan_offer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvarn {

namespace {

constexpr qint64 popularDurationDays = 90;
const QString popularCode = QStringLiteral("m3");

}  // namespace

double monthlyStars(const PlanDto& plan) {
    if (plan.duration_days <= 0) {
        return 0;
    }
    // 600 stars for 90 days give 600 * 30 / 90 = 200; working in double keeps fractions that
    // integer division would drop.
    return static_cast<double>(plan.price_stars) * 30.0 / static_cast<double>(plan.duration_days);
}

QList<PlanDto> sortPlansByDuration(const QList<PlanDto>& plans) {
    QList<PlanDto> sorted = plans;
    // Stable, so plans equal in both duration and price keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PlanDto& a, const PlanDto& b) {
        if (a.duration_days != b.duration_days) {
            return a.duration_days < b.duration_days;
        }
        return a.price_stars < b.price_stars;
    });
    return sorted;
}

bool isBestValuePlan(const PlanDto& plan, const QList<PlanDto>& plans) {
    if (plans.size() < 2) {
        return false;
    }
    // Last in sorted order: among equally long plans the dearer one wins.
    return plan.code == sortPlansByDuration(plans).last().code;
}

bool isPopularPlan(const PlanDto& plan) {
    return plan.code == popularCode || plan.duration_days == popularDurationDays;
}

int savingsPercent(const PlanDto& base, const PlanDto& other) {
    const double a = monthlyStars(base);
    // A free base has no rate to save against, and the division below needs a non-zero one.
    if (a <= 0) {
        return 0;
    }
    const double b = monthlyStars(other);
    const double percent = std::round((1.0 - b / a) * 100.0);  // halves away from zero
    // A base of 100 a month against 80 gives 20; against 120 it gives -20, clamped to 0.
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

int planSavingsPercent(const PlanDto& plan, const QList<PlanDto>& plans) {
    QList<PlanDto> paid;
    // Free plans are left out because a base rate of 0 would turn every saving into 0.
    std::copy_if(plans.begin(), plans.end(), std::back_inserter(paid),
                 [](const PlanDto& candidate) { return candidate.price_stars > 0; });
    if (paid.isEmpty()) {
        return 0;
    }
    return savingsPercent(sortPlansByDuration(paid).first(), plan);
}

std::optional<PlanDto> planByCode(const QList<PlanDto>& plans, const std::optional<QString>& code) {
    if (!code) {
        return std::nullopt;
    }
    for (const PlanDto& plan : plans) {
        if (plan.code == *code) {
            return plan;
        }
    }
    return std::nullopt;
}

std::optional<PlanDto> nextLongerPlan(const QList<PlanDto>& plans, const QString& code) {
    const std::optional<PlanDto> current = planByCode(plans, code);
    if (!current) {
        return std::nullopt;
    }
    // Strictly longer: from 30 days in a list of 30, 90 and 90, the cheaper 90-day plan is
    // returned.
    for (const PlanDto& plan : sortPlansByDuration(plans)) {
        if (plan.duration_days > current->duration_days) {
            return plan;
        }
    }
    return std::nullopt;
}

std::optional<PlanDto> defaultSelectedPlan(const QList<PlanDto>& plans,
                                           const std::optional<QString>& currentCode) {
    const QList<PlanDto> sorted = sortPlansByDuration(plans);
    if (sorted.isEmpty()) {
        return std::nullopt;
    }
    if (currentCode) {
        if (std::optional<PlanDto> longer = nextLongerPlan(sorted, *currentCode)) {
            return longer;
        }
        if (std::optional<PlanDto> current = planByCode(sorted, currentCode)) {
            return current;
        }
        // Reached when the current code matches no plan in the list.
        return sorted.last();
    }
    if (std::optional<PlanDto> popular = planByCode(sorted, popularCode)) {
        return popular;
    }
    const PlanDto* closest = nullptr;
    qint64 closestDistance = std::numeric_limits<qint64>::max();
    for (const PlanDto& plan : sorted) {
        const qint64 distance = std::abs(plan.duration_days - popularDurationDays);
        if (distance < closestDistance) {  // strict: the earlier plan wins a tie
            closest = &plan;
            closestDistance = distance;
        }
    }
    // The list is not empty here, so the loop has set the pointer. With plans of 60 and 120 days,
    // both 30 away, the 60-day one stays chosen.
    return *closest;
}

std::optional<UpsellOffer> buildUpsellOffer(const QList<PlanDto>& plans,
                                            const std::optional<QString>& currentCode) {
    const std::optional<PlanDto> current = planByCode(plans, currentCode);
    if (!current) {
        return std::nullopt;
    }
    const std::optional<PlanDto> next = nextLongerPlan(plans, current->code);
    if (!next) {
        return std::nullopt;
    }
    // The offer is built even when the longer plan is no cheaper per month; percentSaved is then
    // 0.
    return UpsellOffer{.currentPlan = *current,
                       .nextPlan = *next,
                       .currentMonthlyStars = monthlyStars(*current),
                       .nextMonthlyStars = monthlyStars(*next),
                       .percentSaved = savingsPercent(*current, *next)};
}

QString formatMonthlyStars(double stars) {
    // Converting NaN or infinity to an integer is undefined, so neither may reach the cast.
    if (!std::isfinite(stars)) {
        return QStringLiteral("0");
    }
    return QString::number(static_cast<qint64>(std::round(stars)));
}

}  // namespace qvarn
