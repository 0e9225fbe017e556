#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "api/models.h"

namespace qvarn {

// A move from the current plan to the next longer one, with what it saves per month.
struct UpsellOffer {
    PlanDto currentPlan;
    PlanDto nextPlan;
    double currentMonthlyStars = 0;
    double nextMonthlyStars = 0;
    // 0..100.
    int percentSaved = 0;

    bool operator==(const UpsellOffer&) const = default;
};

// Stars per 30 days; 0 for a plan without a positive duration.
double monthlyStars(const PlanDto& plan);

// Ascending duration; equal durations by ascending price. The input is left as it is.
QList<PlanDto> sortPlansByDuration(const QList<PlanDto>& plans);
// The longest plan of at least two.
bool isBestValuePlan(const PlanDto& plan, const QList<PlanDto>& plans);
bool isPopularPlan(const PlanDto& plan);
// How much cheaper per month `other` is than `base`, in whole percent 0..100.
int savingsPercent(const PlanDto& base, const PlanDto& other);
// The plan's savings against the shortest paid plan of the list.
int planSavingsPercent(const PlanDto& plan, const QList<PlanDto>& plans);
std::optional<PlanDto> planByCode(const QList<PlanDto>& plans, const std::optional<QString>& code);
// The first plan in sorted order that is longer than the plan with that code.
std::optional<PlanDto> nextLongerPlan(const QList<PlanDto>& plans, const QString& code);
// The plan to preselect: the next longer than the current one, else the current one, else the
// longest; without a current plan "m3", else the one closest to 90 days.
std::optional<PlanDto> defaultSelectedPlan(const QList<PlanDto>& plans,
                                           const std::optional<QString>& currentCode);
std::optional<UpsellOffer> buildUpsellOffer(const QList<PlanDto>& plans,
                                            const std::optional<QString>& currentCode);

// A monthly price as a whole number of stars, halves away from zero.
QString formatMonthlyStars(double stars);

}  // namespace qvarn
