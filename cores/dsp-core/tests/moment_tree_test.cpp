/*
 * Checks finding tree nodes by frame range, restricting a node's eight Bernstein moments to a
 * sub-interval, and shifting and scaling moments. Lookups run on hand-numbered trees and are
 * judged by the address of the node they return. Edge cases of the arithmetic are mostly compared
 * bit for bit, while random restrictions must enclose an integral that long double quadrature
 * works out separately.
 */
#include "dsp_core/proof/periodic/moment_tree.hpp"

#include "enclosure_support.hpp"
#include "moment_reference.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace moment_tree_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;
using namespace enclosure_support;
namespace ref = moment_reference;

namespace {

// The frame count and the node count are set independently, so a test can build a tree that lacks
// a node its frames call for.
MomentTree numbered_tree(uint64_t frame_count, std::size_t nodes) {
    MomentTree tree;
    tree.frame_count = frame_count;
    for (std::size_t i = 0; i < nodes; ++i) {
        CellMoments m;
        m.fill(Enclosure::point(static_cast<double>(i)));
        tree.nodes.push_back(m);
    }
    return tree;
}

CellMoments ramp_moments() {
    CellMoments m;
    for (std::size_t k = 0; k < 8; ++k) {
        // The lower bounds 0, 0.1, ... 0.7 differ, so a reversed order shows. The eight widths of
        // 0.01 add up to the 0.08 expected of the collapsed tail.
        m[k] = {0.1 * k, 0.1 * k + 0.01};
    }
    return m;
}

CellMoments zeros() {
    CellMoments z;
    z.fill({0, 0});
    return z;
}

} // namespace

TEST(MomentTree, AlignedNodesFollowTheIndexRule) {
    const MomentTree tree = numbered_tree(64, 15);
    struct Case {
        uint64_t start;
        uint64_t length;
        std::optional<std::pair<uint64_t, uint64_t>> expected; // (span, node index)
    };
    // With 64 frames and 15 nodes, the nodes of span s begin at index 64 / s - 1. Start 8 is no
    // multiple of 16, so even length 100 gives span 8, at index 7 + 8 / 8 = 8. Length 40 at start
    // 0 gives span 32, index 1. Start 4 is unaligned, length 7 is below the smallest span and
    // start 64 is past the last frame, so these find nothing.
    const Case cases[] = {
        {0, 64, {{64, 0}}},    {32, 32, {{32, 2}}},  {8, 100, {{8, 8}}},    {0, 40, {{32, 1}}},
        {4, 64, std::nullopt}, {0, 7, std::nullopt}, {64, 8, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto node = tree.aligned_node(c.start, c.length);
        ASSERT_EQ(node.has_value(), c.expected.has_value()) << c.start << " " << c.length;
        if (node) {
            EXPECT_EQ(node->span, c.expected->first) << c.start << " " << c.length;
            EXPECT_EQ(node->node, &tree.nodes[c.expected->second]) << c.start << " " << c.length;
        }
    }
    // Only 4 frames remain, but a span of 8 is accepted.
    const MomentTree short_tree = numbered_tree(20, 4);
    const auto tail = short_tree.aligned_node(16, 8);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->span, 8u);
    EXPECT_EQ(tail->node, &short_tree.nodes[3]);
}

TEST(MomentTreeDeathTest, AMissingNodeStops) {
    const MomentTree tree = numbered_tree(20, 3);
    // The lookup that found node 3 of four above now points one past the last of three nodes. It
    // must stop the program, not answer with an empty optional.
    EXPECT_DEATH((void)tree.aligned_node(16, 8), "moment tree node index is outside the tree");
}

TEST(MomentTree, RestrictionEdgeCases) {
    const CellMoments node = ramp_moments();
    CellMoments backwards;
    // B_k(1 - x) equals B_(7-k)(x), so reversing over the full interval only reverses the order of
    // the moments.
    std::reverse_copy(node.begin(), node.end(), backwards.begin());

    EXPECT_TRUE(
        same_bits(*moment_tree::restrict_bernstein7(node, {0.5, 0.5}, {0.5, 0.5}, false), zeros()));
    EXPECT_TRUE(same_bits(*moment_tree::restrict_bernstein7(node, {0, 0}, {1, 1}, false), node));
    EXPECT_TRUE(
        same_bits(*moment_tree::restrict_bernstein7(node, {0, 0}, {1, 1}, true), backwards));
    // No result is given for bounds in the wrong order, for bounds outside [0, 1] even by one
    // rounding step, or for NaN and infinite bounds.
    EXPECT_FALSE(moment_tree::restrict_bernstein7(node, {0.6, 0.6}, {0.5, 0.5}, false));
    EXPECT_FALSE(
        moment_tree::restrict_bernstein7(node, {0.2, 1.0000000000000002}, {0.5, 0.5}, false));
    EXPECT_FALSE(moment_tree::restrict_bernstein7(node, {0.2, 0.2}, {-0.1, 0.5}, false));
    EXPECT_FALSE(moment_tree::restrict_bernstein7(node, {0.2, 0.2}, {0.5, NAN_VALUE}, false));
    EXPECT_FALSE(moment_tree::restrict_bernstein7(node, {INF, 0.2}, {0.5, 0.5}, false));
    // A node with infinite values cannot be restricted.
    CellMoments infinite = node;
    infinite[3].upper = INF;
    EXPECT_FALSE(moment_tree::restrict_bernstein7(infinite, {0, 0}, {1, 1}, false));

    EXPECT_TRUE(same_bits(*moment_tree::shift_tail(node, {1, 1}), node));
    // A factor of zero moves the whole sum into entry 0 and leaves exact zeros in the others.
    const auto collapsed = moment_tree::shift_tail(node, {0, 0});
    ASSERT_TRUE(collapsed);
    Quad low = 0, high = 0;
    for (const Enclosure& q : node) {
        low += q.lower;
        high += q.upper;
    }
    EXPECT_TRUE(holds((*collapsed)[0], low, high));
    // The sum is as wide as the eight inputs together, 8 * 0.01; 1e-14 is the allowance for
    // outward rounding.
    EXPECT_LT((*collapsed)[0].upper - (*collapsed)[0].lower, 0.08 + 1e-14);
    for (std::size_t j = 1; j < 8; ++j) {
        EXPECT_TRUE(same_bits((*collapsed)[j], {0, 0})) << j;
    }

    CellMoments huge;
    huge.fill({-INF, INF});
    // Zero times an infinite bound must give positive zeros, not NaN, and the -0.0 must not leave
    // its sign behind.
    EXPECT_TRUE(same_bits(moment_tree::scale_moments(huge, {0, -0.0}), zeros()));
}

TEST(MomentTree, RandomRestrictionsHoldTheIntegralOverTheCoveredPart) {
    RandomEnclosures random(0x7733);
    const auto gauss = ref::gauss_legendre8();
    int route_b = 0;
    for (int round = 0; round < 3000; ++round) {
        std::array<double, 8> f;
        for (double& c : f) {
            c = random.uniform(-1.0, 1.0);
        }
        const ref::Poly fx = ref::compose_affine(f, 0.0L, 1.0L);
        CellMoments node;
        for (int k = 0; k < 8; ++k) {
            const long double m =
                ref::integrate01(ref::multiply(fx, ref::bernstein_affine(k, 0, 1)));
            const double md = static_cast<double>(m);
            // Three doubles outward on each side cover the rounding of the long double moment, so
            // the node does enclose the true value.
            node[k] = {next_down(next_down(next_down(md))), next_up(next_up(next_up(md)))};
        }
        const double u0 = random.chance(0.1) ? 0.0 : random.uniform(0.0, 0.9);
        const double u1 = random.chance(0.1) ? 1.0 : random.uniform(u0, 1.0);
        // An interval of no width would divide by zero where x is computed below.
        if (!(u0 < u1)) {
            continue;
        }
        // Counts intervals with u0 + u1 > 1; the check after the loop makes sure that this case
        // was met often enough.
        route_b += u1 > 1.0 - u0;
        for (bool reversed : {false, true}) {
            const auto restricted =
                moment_tree::restrict_bernstein7(node, {u0, u0}, {u1, u1}, reversed);
            ASSERT_TRUE(restricted) << u0 << " " << u1;
            for (int m = 0; m < 8; ++m) {
                // The integral over [u0, u1] of f(x(u)) B_m(u), by the 8-point rule (exact
                // for this degree-14 integrand).
                long double exact = 0.0L;
                for (int i = 0; i < 8; ++i) {
                    const long double u = u0 + (static_cast<long double>(u1) - u0) * gauss.nodes[i];
                    // The node's own variable runs from 0 to 1 across [u0, u1], while B_m keeps
                    // the variable u of the whole interval.
                    const long double x = (u - u0) / (static_cast<long double>(u1) - u0);
                    exact += gauss.weights[i] * ref::evaluate(fx, reversed ? 1 - x : x) *
                             ref::bernstein(m, u);
                }
                // The rule's weights are for [0, 1], so the sum is scaled by the interval's
                // length.
                exact *= static_cast<long double>(u1) - u0;
                const Enclosure& r = (*restricted)[m];
                ASSERT_TRUE(r.lower <= exact && exact <= r.upper)
                    << "u0 " << u0 << " u1 " << u1 << " reversed " << reversed << " m " << m << ": "
                    << text(r) << " vs " << static_cast<double>(exact);
            }
        }
    }
    EXPECT_GT(route_b, 500);
}

TEST(MomentTree, AllocatesNothing) {
    const MomentTree tree = numbered_tree(64, 15);
    const CellMoments node = ramp_moments();
    // Counting starts only after the tree is built, since filling its node vector allocates.
    base_core::testing::CountAllocations counter;
    const auto found = tree.aligned_node(0, 64);
    const auto restricted = moment_tree::restrict_bernstein7(node, {0.25, 0.25}, {0.5, 0.5}, true);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(found && restricted);
}

} // namespace moment_tree_test
